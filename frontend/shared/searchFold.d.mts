export declare function searchFold(text: string | null | undefined): string
