// The web shell's embedded tree. Until the LAN front end is built into the program, the tree
// holds one page that says so; the front-end build replaces this file's table.
#include "web_api/static_files.hpp"

namespace quorel::web_api {

namespace {
constexpr std::string_view kPlaceholderPage = R"(<!doctype html>
<html lang="tr">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quorel</title>
</head>
<body>
<h1>Quorel</h1>
<p>Web arayüzü bu sürümde henüz yok. Sunucu çalışıyor: <a href="/api/health">/api/health</a></p>
</body>
</html>
)";

constexpr EmbeddedFile kFiles[] = {
    {"web.html", kPlaceholderPage},
};
}  // namespace

std::span<const EmbeddedFile> web_shell_bundle() { return kFiles; }

}  // namespace quorel::web_api
