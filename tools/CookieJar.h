// The cookie jar file: the classic tab-separated cookie file that command-line
// HTTP clients and browsers' export tools share. One cookie a line, seven
// fields separated by tabs:
//
//   domain  include-subdomains  path  secure  expiry  name  value
//   .example.org  TRUE  /  FALSE  1767225600  sid  abc123
//
// The flags are TRUE or FALSE; the expiry is in seconds since 1970 (UTC),
// 0 for a cookie that lasts the session. A line that starts "#HttpOnly_"
// holds an HttpOnly cookie; other lines that start with "#" are comments.
//
// In the cookie store, a cookie for a domain and its subdomains is filed
// under the domain with a leading "." and a cookie for one host under the
// bare host name; the include-subdomains flag says which.
#pragma once

#include <string>
#include <string_view>

#include "http/IdCookieManager.h"

// Files the cookies of a jar text in AStore. Lines that are no cookie
// line, cookies that have expired by the store's clock and cookies the
// store refuses are left out. Returns the number of cookies filed.
int ReadCookieJarText(std::string_view AText, TIdCookies& AStore);
// The jar text of every cookie in AStore, in the order of the store. Read
// back, it gives the same cookies: names, values, domains, paths, flags and
// expiries to the second (those after the year 9999 as its last second).
std::string CookieJarText(TIdCookies& AStore);

// The same for a file. A jar that does not exist yet holds no cookies.
// Raises EPixgetFileError when the file cannot be read or written; a file
// is replaced whole, never left half-written.
void LoadCookieJar(const std::string& AFileName, TIdCookies& AStore);
void SaveCookieJar(const std::string& AFileName, TIdCookies& AStore);
