#include "tools/PixgetNetrc.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "text/IdGlobal.h"

namespace {

std::vector<std::string> Tokens(std::string_view AText) {
  std::vector<std::string> tokens;
  bool in_macro = false;
  while (!AText.empty()) {
    const size_t eol = AText.find('\n');
    std::string_view line = AText.substr(0, eol);
    AText.remove_prefix(eol == std::string_view::npos ? AText.size() : eol + 1);
    if (in_macro) {
      in_macro = line.find_first_not_of(" \t\r") != std::string_view::npos;
      continue;
    }
    while (!line.empty()) {
      const size_t start = line.find_first_not_of(" \t\r");
      if (start == std::string_view::npos || line[start] == '#') break;
      line.remove_prefix(start);
      std::string token;
      if (line.front() == '"') {
        size_t i = 1;
        for (; i < line.size() && line[i] != '"'; ++i) {
          if (line[i] == '\\' && i + 1 < line.size()) ++i;
          token += line[i];
        }
        line.remove_prefix(std::min(i + 1, line.size()));
      } else {
        const size_t end = line.find_first_of(" \t\r");
        token = std::string(line.substr(0, end));
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
      }
      if (token == "macdef") {
        in_macro = true;
        break;
      }
      tokens.push_back(std::move(token));
    }
  }
  return tokens;
}

}  // namespace

std::optional<TPixgetLogin> NetrcLogin(const std::string& AText, const std::string& AHost, const std::string& AUser) {
  const std::vector<std::string> tokens = Tokens(AText);
  std::optional<TPixgetLogin> fallback;
  for (size_t i = 0; i < tokens.size();) {
    const bool machine = tokens[i] == "machine" && i + 1 < tokens.size();
    const bool is_default = tokens[i] == "default";
    if (!machine && !is_default) {
      ++i;
      continue;
    }
    const bool ours = is_default || SameText(tokens[i + 1], AHost);
    i += machine ? 2 : 1;
    TPixgetLogin login;
    while (i < tokens.size() && tokens[i] != "machine" && tokens[i] != "default") {
      if (i + 1 < tokens.size() && tokens[i] == "login") login.User = tokens[i + 1];
      if (i + 1 < tokens.size() && tokens[i] == "password") login.Password = tokens[i + 1];
      i += tokens[i] == "login" || tokens[i] == "password" || tokens[i] == "account" ? 2 : 1;
    }
    if (!ours || (!AUser.empty() && login.User != AUser)) continue;
    if (!login.Password) login.Password = std::string();
    if (machine) return login;
    if (!fallback) fallback = login;
  }
  return fallback;
}

std::string DefaultNetrcFile() {
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.netrc";
}
