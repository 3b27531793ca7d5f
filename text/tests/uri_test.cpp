// Tests of the URI parser: splitting, composing and the two compose errors;
// and references resolved against a base as RFC 3986 resolves them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/IdException.h"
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
    // The fragment is cut off first: a "/" after the "#" never reaches the
    // directory or the document name.
    {"web://h/photo.jpg#/.bashrc", "web", "", "", "h", "", "/", "photo.jpg", "", "/.bashrc", "web://h/photo.jpg",
     "web://h/photo.jpg#/.bashrc"},
    {"web://h/d/p?q#f/g?h", "web", "", "", "h", "", "/d/", "p", "?q", "f/g?h", "web://h/d/p?q", "web://h/d/p?q#f/g?h"},
    // Backslashes read as slashes up to the query; the query and the
    // fragment keep theirs. Nothing is escaped either way.
    {"web://h/q?x=\\", "web", "", "", "h", "", "/", "q", "?x=\\", "", "web://h/q?x=\\", "web://h/q?x=\\"},
    {"web:\\\\h\\a?b\\c#d\\e", "web", "", "", "h", "", "/", "a", "?b\\c", "d\\e", "web://h/a?b\\c",
     "web://h/a?b\\c#d\\e"},
    {"web:\\\\h\\d\\f%20g.htm", "web", "", "", "h", "", "/d/", "f%20g.htm", "", "", "web://h/d/f%20g.htm",
     "web://h/d/f%20g.htm"},
    {"web://h\\d\\f%20g.htm?a b", "web", "", "", "h", "", "/d/", "f%20g.htm", "?a b", "", "web://h/d/f%20g.htm?a b",
     "web://h/d/f%20g.htm?a b"},
    // A "?" ends the authority as a "/" does: the query starts there, and
    // neither the host nor the port takes any of it.
    {"web://h?x=1", "web", "", "", "h", "", "/", "", "?x=1", "", "web://h/?x=1", "web://h/?x=1"},
    {"web://u@h:81?x/y#z", "web", "u", "", "h", "81", "/", "", "?x/y", "z", "web://h:81/?x/y", "web://u@h:81/?x/y#z"},
    {"web://h?a\\b", "web", "", "", "h", "", "/", "", "?a\\b", "", "web://h/?a\\b", "web://h/?a\\b"},
    {"web://[::1]:81?q", "web", "", "", "::1", "81", "/", "", "?q", "", "web://[::1]:81/?q", "web://[::1]:81/?q"},
    // Relative texts: no scheme, no "/" put in front of the directory; a
    // "#" ends the path here too.
    {"/dir/page?x", "", "", "", "", "", "/dir/", "page", "?x", "", kNoScheme, nullptr},
    {"dir\\file.htm", "", "", "", "", "", "dir/", "file.htm", "", "", kNoScheme, nullptr},
    {"page.html#top", "", "", "", "", "", "", "page.html", "", "top", kNoScheme, nullptr},
    {"a#b/c?d", "", "", "", "", "", "", "a", "", "b/c?d", kNoScheme, nullptr},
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

// ---------------------------------------------------------------------------
// References resolved against a base
// ---------------------------------------------------------------------------

// The parts as one text in the RFC's notation: "//" only with a host, the
// fragment only when there is one.
std::string Written(const TIdURI& AUri) {
  std::string text = AUri.Scheme + ":";
  if (!AUri.HostName.empty()) text += "//" + AUri.HostName + (AUri.PortText.empty() ? "" : ":" + AUri.PortText);
  text += AUri.Directory + AUri.Resource + AUri.Query;
  if (!AUri.Fragment.empty()) text += "#" + AUri.Fragment;
  return text;
}

// RFC 3986 section 5.4: every normal and abnormal example against its base.
// Where the RFC leaves a choice, "http:g" is read the non-strict way.
TEST(URIResolve, ExamplesOfTheRfc) {
  struct Case {
    const char* reference;
    const char* target;
  };
  const Case cases[] = {
      // Normal examples.
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},  // an empty path under an authority is "/"
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // Abnormal examples.
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http://a/b/c/g"},
  };
  for (const Case& c : cases) {
    TIdURI uri("http://a/b/c/d;p?q");
    uri.ResolveReference(c.reference);
    EXPECT_EQ(Written(uri), c.target) << "'" << c.reference << "'";
  }
}

TEST(URIResolve, PartsOfTheResult) {
  // A new authority brings its own user, password and port, split as
  // parsing splits them; the path goes into directory and document name.
  TIdURI uri("http://me:pw@a:81/b/c/d;p?q#f");
  uri.ResolveReference("//you:word@g:82/x/y.jpg?z");
  EXPECT_EQ(uri.Scheme, "http");
  EXPECT_EQ(uri.UserId, "you");
  EXPECT_EQ(uri.UserPassword, "word");
  EXPECT_EQ(uri.HostName, "g");
  EXPECT_EQ(uri.PortText, "82");
  EXPECT_EQ(uri.Directory, "/x/");
  EXPECT_EQ(uri.Resource, "y.jpg");
  EXPECT_EQ(uri.Query, "?z");
  EXPECT_EQ(uri.Fragment, "");

  // A relative one keeps the authority; an empty query stays a query.
  uri.ResolveReference("../w?");
  EXPECT_EQ(uri.UserId + "@" + uri.HostName + ":" + uri.PortText, "you@g:82");
  EXPECT_EQ(uri.Directory, "/");
  EXPECT_EQ(uri.Resource, "w");
  EXPECT_EQ(uri.Query, "?");

  // Another scheme without "//" has no authority at all.
  uri.ResolveReference("mailto:someone");
  EXPECT_EQ(uri.Scheme, "mailto");
  EXPECT_EQ(uri.UserId + uri.HostName + uri.PortText + uri.Directory, "");
  EXPECT_EQ(uri.Resource, "someone");
}

TEST(URIResolve, BasesTheParserSplitsItsOwnWay) {
  struct Case {
    const char* base;
    const char* reference;
    const char* target;
  };
  const Case cases[] = {
      // The "=" rule put part of the path into Query: it is path here.
      {"web://h/cgi/x=1/y", "z", "web://h/cgi/x=1/z"},
      {"web://h/cgi/x=1", "?k", "web://h/cgi/x=1?k"},
      // A base without a path, as a fresh target is.
      {"", "g", ":/g"},
      {"web://h", "g", "web://h/g"},
      // Backslashes read as slashes, as in parsing, up to the query; the
      // query and the fragment keep theirs.
      {"web://h/b/c/d", "..\\g\\.\\h", "web://h/b/g/h"},
      {"web://h/b/c/d", "\\\\g\\x", "web://g/x"},
      {"web://h/b/c/d", "q\\r?x=\\#y\\z", "web://h/b/c/q/r?x=\\#y\\z"},
      // The scheme of the base reads as relative in any case; a "#" ends
      // the path even after a "/".
      {"web://h/b/c/d", "WEB:e", "web://h/b/c/e"},
      {"web://h/b/c/d", "e#f/g", "web://h/b/c/e#f/g"},
      // Dot segments go wherever they come from, also from the base.
      {"web://h/b/./c/../d", "", "web://h/b/d"},
  };
  for (const Case& c : cases) {
    TIdURI uri(c.base);
    uri.ResolveReference(c.reference);
    EXPECT_EQ(Written(uri), c.target) << c.base << " + '" << c.reference << "'";
  }
}

TEST(URIResolve, SplitTellsAbsentFromEmptyAndSchemesFromPaths) {
  const TIdURIReference empty = SplitURIReference("");
  EXPECT_FALSE(empty.Scheme || empty.Authority || empty.Query || empty.Fragment);
  EXPECT_EQ(empty.Path, "");

  const TIdURIReference marks = SplitURIReference("//?#");
  EXPECT_EQ(marks.Authority, std::optional<std::string_view>(""));
  EXPECT_EQ(marks.Query, std::optional<std::string_view>(""));
  EXPECT_EQ(marks.Fragment, std::optional<std::string_view>(""));

  const TIdURIReference full = SplitURIReference("s+1.x-y://u@h:1/p/q?a=/b?c#d#e");
  EXPECT_EQ(full.Scheme, std::optional<std::string_view>("s+1.x-y"));
  EXPECT_EQ(full.Authority, std::optional<std::string_view>("u@h:1"));
  EXPECT_EQ(full.Path, "/p/q");
  EXPECT_EQ(full.Query, std::optional<std::string_view>("a=/b?c"));
  EXPECT_EQ(full.Fragment, std::optional<std::string_view>("d#e"));

  // A first segment is a scheme only when written as one.
  for (const char* path : {"1x:y", "a b:c", ":x", "-a:b", "/a:b", "a/b:c", "?a:b", "#a:b"}) {
    const TIdURIReference ref = SplitURIReference(path);
    EXPECT_FALSE(ref.Scheme) << path;
  }
  EXPECT_EQ(SplitURIReference("C:x").Scheme, std::optional<std::string_view>("C"));
}

TEST(URIResolve, RemoveDotSegments) {
  struct Case {
    const char* path;
    const char* result;
  };
  const Case cases[] = {
      {"/a/b/c/./../../g", "/a/g"},
      {"mid/content=5/../6", "mid/6"},
      {"/../../a", "/a"},
      {"/a/..", "/"},
      {"/a/.", "/a/"},
      {"..", ""},
      {"../a/./b", "a/b"},
      {"a//../b", "a/b"},  // the empty segment is the one that goes
      {"/a//b/", "/a//b/"},
      {"/.../..a/a../", "/.../..a/a../"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RemoveDotSegments(c.path), c.result) << c.path;

  // Long runs cost one pass.
  std::string climbs;
  for (int i = 0; i < 5000; ++i) climbs += "/x/y/../..";
  EXPECT_EQ(RemoveDotSegments(climbs + "/z"), "/z");
  std::string ups;
  for (int i = 0; i < 5000; ++i) ups += "../";
  EXPECT_EQ(RemoveDotSegments(ups + "z"), "z");
}

}  // namespace
