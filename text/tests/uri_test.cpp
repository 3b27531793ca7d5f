// Tests of the URI parser: splitting, composing and the two compose errors.
#include <gtest/gtest.h>

#include <string>

#include "connection/IdException.h"
#include "text/IdURI.h"

namespace {

// The parser does not interpret the scheme, so the cases use a made-up one.
struct UriCase {
  const char* input;
  const char* scheme;
  const char* user;
  const char* password;
  const char* host;
  const char* port;
  const char* directory;
  const char* resource;
  const char* query;
  const char* fragment;
  // Reading FullText, or the error text when composing fails.
  const char* fullText;
  // Compose with user information and fragment (unused when composing fails).
  const char* composedFull;
};

const char* const kNoScheme = "Protocol field is empty";
const char* const kNoHost = "Host field is empty";

const UriCase kUriCases[] = {
    {"web://host:81/dir/sub/page.html?a=1&b=2#frag", "web", "", "", "host", "81", "/dir/sub/", "page.html",
     "?a=1&b=2", "frag", "web://host:81/dir/sub/page.html?a=1&b=2", "web://host:81/dir/sub/page.html?a=1&b=2#frag"},
    {"web://user:pw@host/a.jpg", "web", "user", "pw", "host", "", "/", "a.jpg", "", "", "web://host/a.jpg",
     "web://user:pw@host/a.jpg"},
    {"web://host", "web", "", "", "host", "", "/", "", "", "", "web://host/", "web://host/"},
    {"web://host/", "web", "", "", "host", "", "/", "", "", "", "web://host/", "web://host/"},
    {"web://host:8080", "web", "", "", "host", "8080", "/", "", "", "", "web://host:8080/", "web://host:8080/"},
    {"web://host/dir/", "web", "", "", "host", "", "/dir/", "", "", "", "web://host/dir/", "web://host/dir/"},
    {"web://host/page.html#top", "web", "", "", "host", "", "/", "page.html", "", "top", "web://host/page.html",
     "web://host/page.html#top"},
    // Without "?" the first "=" starts the query.
    {"web://host/cgi/x=1", "web", "", "", "host", "", "/cgi/", "x", "=1", "", "web://host/cgi/x=1",
     "web://host/cgi/x=1"},
    // A "/" inside the query does not move the directory's end.
    {"web://h/a/b?x=/y", "web", "", "", "h", "", "/a/", "b", "?x=/y", "", "web://h/a/b?x=/y", "web://h/a/b?x=/y"},
    // A "#" inside the query splits off the fragment.
    {"web://h/p?q#f", "web", "", "", "h", "", "/", "p", "?q", "f", "web://h/p?q", "web://h/p?q#f"},
    // User information: no password, no user (the password goes too), a
    // password with a colon, and a second "@" that stays in the host.
    {"web://user@host/", "web", "user", "", "host", "", "/", "", "", "", "web://host/", "web://user@host/"},
    {"web://:pw@host/", "web", "", "", "host", "", "/", "", "", "", "web://host/", "web://host/"},
    {"web://u:p:q@h/", "web", "u", "p:q", "h", "", "/", "", "", "", "web://h/", "web://u:p:q@h/"},
    {"web://a@b@h/", "web", "a", "", "b@h", "", "/", "", "", "", "web://b@h/", "web://a@b@h/"},
    {"WEB://h/", "WEB", "", "", "h", "", "/", "", "", "", "WEB://h/", "WEB://h/"},
    // Backslashes read as slashes; nothing is escaped either way.
    {"web:\\\\h\\d\\f%20g.htm", "web", "", "", "h", "", "/d/", "f%20g.htm", "", "", "web://h/d/f%20g.htm",
     "web://h/d/f%20g.htm"},
    {"web://h\\d\\f%20g.htm?a b", "web", "", "", "h", "", "/d/", "f%20g.htm", "?a b", "", "web://h/d/f%20g.htm?a b",
     "web://h/d/f%20g.htm?a b"},
    // Relative texts: no scheme, no "/" put in front of the directory, and a
    // "#" in the document name is not split.
    {"/dir/page?x", "", "", "", "", "", "/dir/", "page", "?x", "", kNoScheme, nullptr},
    {"dir\\file.htm", "", "", "", "", "", "dir/", "file.htm", "", "", kNoScheme, nullptr},
    {"page.html#top", "", "", "", "", "", "", "page.html#top", "", "", kNoScheme, nullptr},
    {"?a=1#x", "", "", "", "", "", "", "", "?a=1", "x", kNoScheme, nullptr},
    {"", "", "", "", "", "", "", "", "", "", kNoScheme, nullptr},
    // A scheme without a host parses, and composing it fails.
    {"web:///x", "web", "", "", "", "", "/", "x", "", "", kNoHost, nullptr},
    {"web://", "web", "", "", "", "", "/", "", "", "", kNoHost, nullptr},
    {"web://user:pw@/x", "web", "user", "pw", "", "", "/", "x", "", "", kNoHost, nullptr},
};

TEST(URI, ParseTableWithComposedText) {
  for (const UriCase& c : kUriCases) {
    SCOPED_TRACE(c.input);
    TIdURI uri(c.input);
    EXPECT_EQ(uri.Scheme, c.scheme);
    EXPECT_EQ(uri.UserId, c.user);
    EXPECT_EQ(uri.UserPassword, c.password);
    EXPECT_EQ(uri.HostName, c.host);
    EXPECT_EQ(uri.PortText, c.port);
    EXPECT_EQ(uri.Directory, c.directory);
    EXPECT_EQ(uri.Resource, c.resource);
    EXPECT_EQ(uri.Query, c.query);
    EXPECT_EQ(uri.Fragment, c.fragment);
    if (c.composedFull) {
      EXPECT_EQ(uri.FullText(), c.fullText);
      EXPECT_EQ(uri.Compose({upUserInfo, upFragment}), c.composedFull);
    } else {
      try {
        (void)uri.FullText();
        ADD_FAILURE() << "composing did not fail";
      } catch (const EIdURIException& e) {
        EXPECT_EQ(e.Message(), c.fullText);
      }
    }
  }
}

TEST(URI, ReassigningClearsEveryPart) {
  TIdURI uri("web://u:p@h:1/d/r?q#f");
  uri.SetFullText("x");
  EXPECT_EQ(uri.Scheme + uri.UserId + uri.UserPassword + uri.HostName + uri.PortText + uri.Directory + uri.Query +
                uri.Fragment,
            "");
  EXPECT_EQ(uri.Resource, "x");
  TIdURI empty;
  EXPECT_EQ(empty.Resource + empty.Directory + empty.HostName, "");
}

TEST(URI, ComposeSelectsOptionalPartsAndFailsWithoutChangingFields) {
  TIdURI uri;
  uri.Scheme = "web";
  uri.UserId = "me";
  uri.UserPassword = "secret";
  uri.HostName = "pics.lan";
  uri.PortText = "80";
  uri.Directory = "/a/";
  uri.Resource = "b.jpg";
  uri.Query = "?s=1";
  uri.Fragment = "top";
  EXPECT_EQ(uri.Compose({}), "web://pics.lan:80/a/b.jpg?s=1");
  EXPECT_EQ(uri.Compose({upUserInfo}), "web://me:secret@pics.lan:80/a/b.jpg?s=1");
  EXPECT_EQ(uri.Compose({upFragment}), "web://pics.lan:80/a/b.jpg?s=1#top");
  EXPECT_EQ(uri.Compose({upUserInfo, upFragment}), "web://me:secret@pics.lan:80/a/b.jpg?s=1#top");
  uri.UserPassword.clear();
  EXPECT_EQ(uri.Compose({upUserInfo}), "web://me@pics.lan:80/a/b.jpg?s=1");

  // The scheme is checked before the host.
  uri.HostName.clear();
  uri.Scheme.clear();
  EXPECT_THROW(
      {
        try {
          (void)uri.Compose({upUserInfo});
        } catch (const EIdURIException& e) {
          EXPECT_EQ(e.Message(), "Protocol field is empty");
          throw;
        }
      },
      EIdURIException);
  EXPECT_EQ(uri.UserId, "me");
  EXPECT_EQ(uri.Directory, "/a/");
  EXPECT_EQ(uri.Resource, "b.jpg");
}

TEST(URI, LongAndOddInputsGiveSomeSplit) {
  const std::string slashes(10 * 1024, '/');
  TIdURI relative(slashes);
  EXPECT_EQ(relative.Directory, slashes);
  EXPECT_EQ(relative.Resource, "");

  TIdURI absolute("web:" + slashes);
  EXPECT_EQ(absolute.Scheme, "web");
  EXPECT_EQ(absolute.HostName, "");
  EXPECT_EQ(absolute.Directory, "/" + slashes.substr(3));
  EXPECT_THROW((void)absolute.FullText(), EIdURIException);

  TIdURI backslashes(std::string(10 * 1024, '\\'));
  EXPECT_EQ(backslashes.Directory, slashes);

  const std::string marks = "web://h/" + std::string(5000, '?') + std::string(5000, '#');
  TIdURI odd(marks);
  EXPECT_EQ(odd.Directory, "/");
  EXPECT_EQ(odd.Query, std::string(5000, '?'));
  EXPECT_EQ(odd.Fragment, std::string(4999, '#'));
  EXPECT_EQ(odd.FullText(), "web://h/" + std::string(5000, '?'));
}

}  // namespace
