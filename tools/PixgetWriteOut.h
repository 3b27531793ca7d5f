// -w / --write-out: what a transfer reports after it ends, in curl's
// format: "%{http_code} %{size_download}\n", with %{name} variables,
// %header{name} for a field of the answer, %{stdout} and %{stderr} to
// switch where the text goes, %{onerror} to say nothing more unless the
// transfer failed, "%%" for "%" and \n, \r, \t escapes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What one transfer did, as the variables tell it.
struct TPixgetTransferInfo {
  std::string Url;
  std::string UrlEffective;
  std::string Method;
  std::string FilenameEffective;
  int HttpCode = 0;
  std::string HttpVersion;
  std::string ContentType;
  std::string RedirectUrl;
  int NumRedirects = 0;
  int NumConnects = 0;
  int64_t SizeDownload = 0;
  int64_t SizeUpload = 0;
  int64_t SizeHeader = 0;
  // Seconds since the transfer began.
  double TimeConnect = 0;
  double TimeStartTransfer = 0;
  double TimeTotal = 0;
  int ExitCode = 0;
  std::string ErrorMessage;
  // The last answer's header lines ("Name: value").
  std::vector<std::string> Headers;
  size_t UrlNumber = 0;
};

struct TPixgetWriteOutPiece {
  int Fd = 1;
  std::string Text;
};

// The pieces AFormat makes for AInfo, each for standard output (1) or
// standard error (2). VUnknown collects the names of unknown variables.
std::vector<TPixgetWriteOutPiece> FormatWriteOut(const std::string& AFormat, const TPixgetTransferInfo& AInfo,
                                                 std::vector<std::string>& VUnknown);
