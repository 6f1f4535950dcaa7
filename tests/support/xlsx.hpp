// A workbook's package read back through Debian's unzip, for tests that look at its parts.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace quorel::test {

// The output of a command line, which must succeed.
inline std::string command_output(const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen");
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) throw std::runtime_error("failed: " + cmd);
  return out;
}

// One part of the package. unzip reads the name as a pattern: "[" is matched by the class "[[]"
// ("[Content_Types].xml").
inline std::string xlsx_part(const std::filesystem::path& file, const std::string& name) {
  std::string pattern;
  for (char c : name) pattern += c == '[' ? std::string("[[]") : std::string(1, c);
  return command_output("unzip -p '" + file.string() + "' '" + pattern + "'");
}

// Every part by its name but the document's properties, which hold the time the workbook was made
// to the second: two workbooks of the same content made a second apart differ only there.
inline std::map<std::string, std::string> xlsx_content_parts(const std::filesystem::path& file) {
  std::map<std::string, std::string> parts;
  const std::string names = command_output("unzip -Z1 '" + file.string() + "'");
  std::size_t at = 0;
  while (at < names.size()) {
    auto end = names.find('\n', at);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == "docProps/core.xml") continue;
    parts.emplace(name, xlsx_part(file, name));
  }
  return parts;
}

}  // namespace quorel::test
