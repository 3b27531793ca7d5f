// The netrc file (-n, --netrc-file): "machine HOST login USER password PW"
// entries, a "default" entry for every other host, "macdef" definitions
// that are skipped to the next empty line, "#" comments, and values in
// double quotes where they hold blanks.
#pragma once

#include <optional>
#include <string>

#include "tools/PixgetOptions.h"

// The login of AHost in a netrc text: the first entry for the host (with
// AUser's name when it is not empty), else the default entry.
std::optional<TPixgetLogin> NetrcLogin(const std::string& AText, const std::string& AHost, const std::string& AUser);
// The file -n reads: $HOME/.netrc.
std::string DefaultNetrcFile();
