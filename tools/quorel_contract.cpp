// Writes the UI's command contract (frontend/ui/src/api/contract.gen.ts) from the declared
// commands of the desktop table: each command's arguments (camelCase top-level keys, as the desktop
// takes them) and its answer, from the records' field tables; and the web routes' answers that
// hold the value inside an object (the declarations' web form). A command of the table that is not
// declared is a fault: the UI's command map is this file's, so it must hold every command. `--check FILE` compares instead and
// fails, showing the first differing line, when FILE is not what would be written.
#include "commands/dispatcher.hpp"
#include "wire/describe.hpp"
#include "wire/json.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quorel::wire::FieldInfo;
using quorel::wire::RecordInfo;
using quorel::wire::TypeDesc;
using Kind = TypeDesc::Kind;

// How a record is seen: as read (an argument) or as written (an answer).
enum class Side { read, written };

// A record's type goes by the record's own name. Where a record is both read and written and the
// two forms differ (a defaulted field may be left off when read, a read-only field is never
// written), the answer keeps the name and the argument's form is `<Name>Input`. A type refers to
// a record by a mark (\x01 index side \x02) until every record's forms are known and the names
// are settled.
struct Writer {
  struct Rec {
    const RecordInfo* info = nullptr;
    std::string body[2];  // by side; empty until seen from that side
    bool seen[2] = {false, false};
  };
  std::vector<Rec> records;
  std::map<const RecordInfo*, std::size_t> index;
  std::set<std::size_t> split;                   // records whose argument form is `<Name>Input`
  std::map<std::string, std::string> args;       // the commands' argument records, by name
  std::vector<std::string> faults;
  std::string where;

  std::string mark(std::size_t i, Side side) {
    return "\x01" + std::to_string(i) + (side == Side::read ? "r" : "w") + "\x02";
  }

  std::string type(const TypeDesc& t, Side side) {
    switch (t.kind) {
      case Kind::string: return "string";
      case Kind::number: return "number";
      case Kind::boolean: return "boolean";
      case Kind::null: return "null";
      case Kind::json: return "JsonValue";
      case Kind::optional: return type(t.element(), side) + " | null";
      case Kind::array: {
        std::string e = type(t.element(), side);
        return e.find(' ') == std::string::npos ? e + "[]" : "(" + e + ")[]";
      }
      case Kind::map: return "Record<string, " + type(t.element(), side) + ">";
      case Kind::enumeration: {
        const auto& info = t.enumeration();
        std::string out;
        for (std::size_t i = 0; i < info.count; ++i) out += (i ? " | '" : "'") + std::string(info.texts[i]) + "'";
        return out;
      }
      case Kind::record: {
        const RecordInfo& info = t.record();
        auto [at, fresh] = index.try_emplace(&info, records.size());
        if (fresh) records.push_back(Rec{&info, {}, {}});
        const std::size_t i = at->second;
        const int s = static_cast<int>(side);
        if (!records[i].seen[s]) {
          records[i].seen[s] = true;  // before the fields: a record may hold itself
          std::string body = fields(info, side, false);
          records[i].body[s] = std::move(body);
        }
        return mark(i, side);
      }
      case Kind::opaque: break;
    }
    faults.push_back(where + ": a value whose form is not declared");
    return "never";
  }

  std::string fields(const RecordInfo& info, Side side, bool camel) {
    std::string out;
    for (const FieldInfo& f : info.fields) {
      if (f.flags & quorel::wire::kFlatten) {
        out += fields(f.nested(), side, camel);
        continue;
      }
      if (side == Side::written && (f.flags & quorel::wire::kSkipWrite)) continue;
      if (!f.type) {
        faults.push_back(where + ": the field " + std::string(f.name) + " has no form");
        continue;
      }
      const std::string key = camel ? quorel::wire::camel_case(f.name) : std::string(f.name);
      const bool optional = f.flags & quorel::wire::kOptional;
      bool may_be_absent = false;
      if (side == Side::read) may_be_absent = optional || (f.flags & quorel::wire::kDefault);
      else may_be_absent = optional && (f.flags & quorel::wire::kOmitNone);
      out += "  " + key + (may_be_absent ? "?: " : ": ") + type(f.type(), side) + "\n";
    }
    return out;
  }

  std::string name(std::size_t i, Side side) const {
    return records[i].info->name + (side == Side::read && split.contains(i) ? "Input" : "");
  }

  // The text with every mark replaced by the record's settled name.
  std::string resolve(const std::string& text) const {
    std::string out;
    std::size_t at = 0;
    for (std::size_t open; (open = text.find('\x01', at)) != std::string::npos;) {
      const std::size_t close = text.find('\x02', open);
      out.append(text, at, open - at);
      const std::size_t i = std::stoul(text.substr(open + 1, close - open - 2));
      out += name(i, text[close - 1] == 'r' ? Side::read : Side::written);
      at = close + 1;
    }
    out.append(text, at);
    return out;
  }

  // Splits the records whose two forms differ, until none is left whose forms differ only by
  // naming a split record: a record holding a split one differs too.
  void settle_names() {
    for (bool more = true; more;) {
      more = false;
      for (std::size_t i = 0; i < records.size(); ++i) {
        const Rec& r = records[i];
        if (split.contains(i) || !r.seen[0] || !r.seen[1]) continue;
        if (resolve(r.body[0]) != resolve(r.body[1])) {
          split.insert(i);
          more = true;
        }
      }
    }
  }

  // Every type by its name, in name order; two records or argument types of one name are a fault.
  std::map<std::string, std::string> declarations() {
    settle_names();
    std::map<std::string, std::string> out;
    auto add = [&](const std::string& name, const std::string& body, const std::string& of) {
      if (!out.emplace(name, "export type " + name + " = {\n" + resolve(body) + "}\n").second)
        faults.push_back(of + ": the type name " + name + " is taken by another record or command");
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Rec& r = records[i];
      const std::string of = "the record " + r.info->name;
      if (r.seen[1]) add(name(i, Side::written), r.body[1], of);
      if (r.seen[0] && (split.contains(i) || !r.seen[1])) add(name(i, Side::read), r.body[0], of);
    }
    for (const auto& [name, body] : args) add(name, body, "the arguments " + name);
    return out;
  }
};

std::string pascal(std::string_view snake) {
  std::string out;
  bool up = true;
  for (char c : snake) {
    if (c == '_') {
      up = true;
      continue;
    }
    out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    up = false;
  }
  return out;
}

std::string contract() {
  Writer w;
  std::vector<std::string> commands;
  std::vector<std::string> web_answers;
  for (const auto& c : quorel::commands::command_table()) {
    w.where = std::string(c.name);
    if (!c.body || !c.answer) {
      w.faults.push_back(w.where + ": not declared (commands/declare.hpp), so the UI has no type for it");
      continue;
    }
    const TypeDesc& body = c.body();
    std::string args;
    if (body.kind != Kind::record) {
      w.faults.push_back(w.where + ": the arguments are not a record");
    } else if (body.record().fields.empty()) {
      args = "void";
    } else {
      args = pascal(c.name) + "Args";
      w.args[args] = w.fields(body.record(), Side::read, true);
    }
    std::string answer = w.type(c.answer(), Side::written);
    commands.push_back("  " + std::string(c.name) + ": { args: " + args + "; answer: " + answer + " }\n");
    if (!c.web_field.empty()) {
      web_answers.push_back("  " + std::string(c.name) + ": { answer: { " + std::string(c.web_field) + ": " + answer +
                            " } }\n");
    }
  }
  const auto declarations = w.declarations();
  if (!w.faults.empty()) {
    for (const auto& f : w.faults) std::cerr << "quorel-contract: " << f << "\n";
    std::exit(1);
  }
  std::string out =
      "// Generated by tools/quorel_contract from the program's command declarations (commands/declare.hpp)\n"
      "// by the build; do not edit. The arguments take camelCase top-level keys, as the desktop reads them;\n"
      "// records inside them and answers keep their wire keys. A record goes by its own name; where its\n"
      "// form as an argument differs from its form in an answer, the argument's is `<Name>Input`.\n\n"
      "/** Any JSON value. */\n"
      "export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue }\n\n";
  for (const auto& [name, decl] : declarations) out += decl + "\n";
  out += "/** Every command of the program (" + std::to_string(commands.size()) + "): its arguments and answer. */\n";
  out += "export interface Contract {\n";
  for (const auto& line : commands) out += w.resolve(line);
  out += "}\n\n";
  out += "/** The commands whose web route answers the value inside an object, under the declaration's key. */\n";
  out += "export interface WebAnswers {\n";
  for (const auto& line : web_answers) out += w.resolve(line);
  out += "}\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string text = contract();
  if (argc == 3 && std::string(argv[1]) == "--check") {
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream have;
    have << in.rdbuf();
    if (have.str() == text) return 0;
    std::istringstream a(have.str()), b(text);
    std::string la, lb;
    for (int line = 1;; ++line) {
      bool ea = !std::getline(a, la), eb = !std::getline(b, lb);
      if (ea && eb) break;
      if (ea || eb || la != lb) {
        std::cerr << argv[2] << ":" << line << ": differs from the program's declarations\n  file: " << (ea ? "<end>" : la)
                  << "\n  program: " << (eb ? "<end>" : lb) << "\n";
        break;
      }
    }
    std::cerr << "write it again with: quorel-contract --write " << argv[2] << "\n";
    return 1;
  }
  if (argc == 3 && std::string(argv[1]) == "--write") {
    std::ofstream out(argv[2], std::ios::binary);
    out << text;
    return out ? 0 : 1;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
