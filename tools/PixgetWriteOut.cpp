/*
 * Turns a write-out format string into pieces of text, each tagged with the descriptor it is meant
 * for. FormatWriteOut scans the format once, left to right, appending to the newest piece, and a
 * stream switch starts another. Plain variables and the JSON object both draw on one table that
 * pairs a name with a function reading the transfer info, so a row added there shows up in both.
 * Nothing is written here; the pieces and the unknown names go back to the caller.
 */
#include "tools/PixgetWriteOut.h"

#include <cstdio>
#include <functional>
#include <string_view>

#include "text/IdGlobal.h"

namespace {

std::string Seconds(double AValue) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", AValue);
  return text;
}

std::string JsonString(std::string_view AText) {
  std::string out = "\"";
  for (const char c : AText) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned char>(c));
          out += code;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// One row of the table. Value must return text that is already a valid JSON number when Number is
// set, since Json adds no quotes to it.
struct TVariable {
  std::string_view Name;
  // Numbers go into %{json} unquoted.
  bool Number;
  std::function<std::string(const TPixgetTransferInfo&)> Value;
};

// The status code in three digits, "000" when there was no answer:
// response_code is the later name of http_code and reads the same.
std::string StatusCode(const TPixgetTransferInfo& AInfo) {
  char code[8];
  std::snprintf(code, sizeof code, "%03d", AInfo.HttpCode);
  return code;
}

// Built on the first call and shared afterwards. The order of the rows is the order of the members
// in %{json}.
const std::vector<TVariable>& Variables() {
  using I = const TPixgetTransferInfo&;
  static const std::vector<TVariable> kVariables{
      {"content_type", false, [](I i) { return i.ContentType; }},
      {"errormsg", false, [](I i) { return i.ErrorMessage; }},
      {"exitcode", true, [](I i) { return std::to_string(i.ExitCode); }},
      {"filename_effective", false, [](I i) { return i.FilenameEffective; }},
      {"http_code", true, StatusCode},
      {"http_version", false, [](I i) { return i.HttpVersion; }},
      {"method", false, [](I i) { return i.Method; }},
      {"num_connects", true, [](I i) { return std::to_string(i.NumConnects); }},
      {"num_headers", true, [](I i) { return std::to_string(i.Headers.size()); }},
      {"num_redirects", true, [](I i) { return std::to_string(i.NumRedirects); }},
      {"redirect_url", false, [](I i) { return i.RedirectUrl; }},
      {"response_code", true, StatusCode},
      {"size_download", true, [](I i) { return std::to_string(i.SizeDownload); }},
      {"size_header", true, [](I i) { return std::to_string(i.SizeHeader); }},
      {"size_upload", true, [](I i) { return std::to_string(i.SizeUpload); }},
      {"speed_download", true, [](I i) {
         // Bytes per second, cut to a whole number: 1000 bytes in 0.5 s give 2000. With no time
         // measured the size itself is reported, which avoids dividing by zero.
         return std::to_string(i.TimeTotal > 0 ? static_cast<int64_t>(static_cast<double>(i.SizeDownload) / i.TimeTotal)
                                               : i.SizeDownload);
       }},
      {"time_connect", true, [](I i) { return Seconds(i.TimeConnect); }},
      {"time_starttransfer", true, [](I i) { return Seconds(i.TimeStartTransfer); }},
      {"time_total", true, [](I i) { return Seconds(i.TimeTotal); }},
      {"url", false, [](I i) { return i.Url; }},
      {"url_effective", false, [](I i) { return i.UrlEffective; }},
      {"urlnum", true, [](I i) { return std::to_string(i.UrlNumber); }},
  };
  return kVariables;
}

std::string Json(const TPixgetTransferInfo& AInfo) {
  std::string out = "{";
  for (const TVariable& v : Variables()) {
    // Anything beyond the opening brace means a member was already added, so the first one gets no
    // comma.
    if (out.size() > 1) out += ",";
    out += JsonString(v.Name) + ":";
    const std::string value = v.Value(AInfo);
    // The status code as a number has no leading zeros.
    const bool status = v.Name == "http_code" || v.Name == "response_code";
    out += v.Number ? (status ? std::to_string(AInfo.HttpCode) : value) : JsonString(value);
  }
  return out + "}";
}

// The first matching line wins. The split is at the first colon, so a value may hold colons
// itself; lines without one are skipped. A field that is absent gives the same empty text as one
// with no value.
std::string HeaderValue(const TPixgetTransferInfo& AInfo, std::string_view AName) {
  for (const std::string& line : AInfo.Headers) {
    const size_t colon = line.find(':');
    if (colon != std::string::npos && SameText(std::string_view(line).substr(0, colon), AName))
      return Trim(line.substr(colon + 1));
  }
  return {};
}

}  // namespace

std::vector<TPixgetWriteOutPiece> FormatWriteOut(const std::string& AFormat, const TPixgetTransferInfo& AInfo,
                                                 std::vector<std::string>& VUnknown) {
  // Starting with an empty piece for standard output keeps back() valid throughout; that piece
  // stays in the result even if the format opens with %{stderr}.
  std::vector<TPixgetWriteOutPiece> pieces{{1, {}}};
  // Looks up the last piece on each call, because push_back may move the pieces and changes which
  // one is current.
  auto text = [&]() -> std::string& { return pieces.back().Text; };
  for (size_t i = 0; i < AFormat.size(); ++i) {
    const char c = AFormat[i];
    // An unlisted escape such as \q, or a backslash at the very end, falls through and is copied
    // as it stands.
    if (c == '\\' && i + 1 < AFormat.size() && std::string_view("nrt\\").find(AFormat[i + 1]) != std::string_view::npos) {
      const char e = AFormat[++i];
      text() += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : '\\';
      continue;
    }
    if (c != '%') {
      text() += c;
      continue;
    }
    if (i + 1 < AFormat.size() && AFormat[i + 1] == '%') {
      text() += '%';
      ++i;
      continue;
    }
    const bool header = AFormat.compare(i + 1, 7, "header{") == 0;
    // Index of the opening brace. For "%{url}" at i = 0, open is 1 and close is 5, so the name is
    // the 3 characters from index 2.
    const size_t open = header ? i + 7 : i + 1;
    const size_t close = AFormat.find('}', open);
    // The size test comes first so that AFormat[open] is not read past the end. When the form is
    // incomplete only the "%" is copied, and the characters after it are scanned as ordinary text.
    if (open >= AFormat.size() || AFormat[open] != '{' || close == std::string::npos) {
      text() += c;
      continue;
    }
    const std::string name = AFormat.substr(open + 1, close - open - 1);
    // Leaves i on the closing brace; the loop's increment then steps past it.
    i = close;
    if (header) {
      text() += HeaderValue(AInfo, name);
    } else if (name == "stdout" || name == "stderr") {
      pieces.push_back({name == "stdout" ? 1 : 2, {}});
    } else if (name == "onerror") {
      // Ends the whole scan, not just this variable; text gathered before it is still returned.
      if (AInfo.ExitCode == 0) break;
    } else if (name == "json") {
      text() += Json(AInfo);
    } else {
      bool known = false;
      for (const TVariable& v : Variables()) {
        if (v.Name != name) continue;
        text() += v.Value(AInfo);
        known = true;
        break;
      }
      // An unknown name adds no text, and is listed again for each time it occurs.
      if (!known) VUnknown.push_back(name);
    }
  }
  return pieces;
}
