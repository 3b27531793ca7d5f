// Authentication schemes: the registry, the Basic scheme and remembered
// authentications.
#include <gtest/gtest.h>

#include <string>

#include "core/IdException.h"
#include "http/IdAuthentication.h"
#include "http/IdAuthenticationManager.h"

namespace {

// A scheme of the test's own, to register under new names.
class TProbeAuthentication : public TIdAuthentication {
public:
  std::string AuthorizationValue() const override { return "Probe"; }
  bool KeepsConnection() const override { return true; }

protected:
  TAuthNextAction ProceedStep() override { return naGiveUp; }
};

void SetChallengeLines(TIdAuthentication& AAuth, std::initializer_list<const char*> ALines) {
  TIdHeaderList lines;
  for (const char* line : ALines) lines.Add(line);
  AAuth.SetChallenge(lines);
}

}  // namespace

TEST(AuthSchemeRegistry, BasicIsRegisteredAndFoundInAnyLetterCase) {
  EXPECT_EQ(FindAuthScheme("Basic"), AuthenticationClassOf<TIdBasicAuthentication>());
  EXPECT_EQ(FindAuthScheme("BASIC"), AuthenticationClassOf<TIdBasicAuthentication>());
  EXPECT_EQ(FindAuthScheme("Negotiate"), nullptr);
  EXPECT_EQ(FindAuthScheme(""), nullptr);

  auto created = FindAuthScheme("basic")->Create();
  EXPECT_NE(dynamic_cast<TIdBasicAuthentication*>(created.get()), nullptr);
  EXPECT_EQ(FindAuthScheme("basic")->ClassName(), "TIdBasicAuthentication");
}

TEST(AuthSchemeRegistry, DuplicateNamesRaiseWithTheEarlierClassName) {
  for (const char* name : {"Basic", "basic", "BaSiC"}) {
    try {
      RegisterAuthScheme(name, AuthenticationClassOf<TProbeAuthentication>());
      ADD_FAILURE() << "registered " << name << " twice";
    } catch (const EIdAlreadyRegisteredAuthenticationMethod& e) {
      EXPECT_EQ(std::string(e.Message()),
                "This authentication method is already registered with class name TIdBasicAuthentication.");
    }
  }
  // The registry is unchanged.
  EXPECT_EQ(FindAuthScheme("basic"), AuthenticationClassOf<TIdBasicAuthentication>());

  RegisterAuthScheme("X-Probe", AuthenticationClassOf<TProbeAuthentication>());
  EXPECT_EQ(FindAuthScheme("x-probe"), AuthenticationClassOf<TProbeAuthentication>());
  EXPECT_THROW(RegisterAuthScheme("X-PROBE", AuthenticationClassOf<TIdBasicAuthentication>()),
               EIdAlreadyRegisteredAuthenticationMethod);
  EXPECT_THROW(RegisterAuthScheme("X-None", nullptr), EInvalidOperation);
  EXPECT_EQ(FindAuthScheme("X-None"), nullptr);
}

TEST(BasicAuthentication, ValueIsBase64OfTheCurrentCredentials) {
  struct Case {
    const char* user;
    const char* password;
    const char* value;
  };
  // Encodings computed independently of the project's coder.
  const Case cases[] = {
      {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"", "", "Basic Og=="},
      {"user", "", "Basic dXNlcjo="},
      {"", "pw", "Basic OnB3"},
      {"a", "b", "Basic YTpi"},
      {"name:with", "colon", "Basic bmFtZTp3aXRoOmNvbG9u"},
      // Blanks around a password are part of it.
      {"u", " pw ", "Basic dTogcHcg"},
      {" u", "p\t", "Basic IHU6cAk="},
  };
  TIdBasicAuthentication auth;
  for (const Case& c : cases) {
    // One object throughout: the value follows the credentials it holds now.
    auth.SetLoginName(c.user);
    auth.SetLoginPassword(c.password);
    EXPECT_EQ(auth.AuthorizationValue(), c.value) << c.user << ":" << c.password;
  }
  EXPECT_FALSE(auth.KeepsConnection());
  EXPECT_EQ(auth.StepCount(), 1);
}

TEST(BasicAuthentication, LongCredentialsWithBlanksAndCommasSurviveStorage) {
  // Folding a long line and reading it back would join the pieces with
  // blanks of its own.
  const std::string password = "one,two,three four,five six,seven,eight nine,ten eleven,twelve,thirteen fourteen";
  TIdBasicAuthentication auth;
  auth.SetLoginName("someone");
  auth.SetLoginPassword(password);
  EXPECT_EQ(auth.LoginPassword(), password);
  EXPECT_EQ(auth.Settings.Count(), 2);
}

TEST(BasicAuthentication, EmptyCredentialsRemoveTheirLines) {
  TIdBasicAuthentication auth;
  auth.SetLoginName("u");
  auth.SetLoginPassword("p");
  EXPECT_EQ(auth.Settings.FieldValues("Username"), "u");
  auth.SetLoginName("");
  EXPECT_EQ(auth.Settings.FieldIndex("Username"), -1);
  EXPECT_EQ(auth.LoginName(), "");
  auth.SetLoginPassword("");
  EXPECT_EQ(auth.Settings.Count(), 0);
}

TEST(BasicAuthentication, ChallengeGivesTheRealmAndTheNextStep) {
  TIdBasicAuthentication auth;
  SetChallengeLines(auth, {"Digest realm=\"other\"", "Basic realm=\"Secure Area\", charset=\"UTF-8\""});
  EXPECT_EQ(auth.ChallengeFor("Basic"), "Basic realm=\"Secure Area\", charset=\"UTF-8\"");

  EXPECT_EQ(auth.Proceed(), naAskApplication);
  EXPECT_EQ(auth.RealmName, "Secure Area");
  EXPECT_EQ(auth.Settings.FieldValues("realm"), "\"Secure Area\"");
  EXPECT_EQ(auth.Settings.FieldValues("charset"), "\"UTF-8\"");

  auth.SetLoginName("user");
  EXPECT_EQ(auth.Proceed(), naSendRequest);
  auth.Restart();
  EXPECT_EQ(auth.StepIndex(), 0);
  EXPECT_EQ(auth.Proceed(), naSendRequest);
}

TEST(BasicAuthentication, ExtraBlanksInAChallengeNeitherLoseTheRealmNorJoinTheCredentials) {
  TIdBasicAuthentication auth;
  auth.SetLoginName("user");
  auth.SetLoginPassword("secret");
  const std::string value = auth.AuthorizationValue();
  SetChallengeLines(auth, {"Basic  realm=\"Secure Area\",   charset=\"UTF-8\", "});
  EXPECT_EQ(auth.Proceed(), naSendRequest);
  EXPECT_EQ(auth.RealmName, "Secure Area");
  EXPECT_EQ(auth.Settings.FieldValues("charset"), "\"UTF-8\"");
  EXPECT_EQ(auth.LoginPassword(), "secret");
  EXPECT_EQ(auth.AuthorizationValue(), value);

  // Credentials given again after the challenge was read come last; the
  // next reading of the challenge must not run into them either.
  auth.SetLoginPassword("");
  auth.SetLoginPassword("again");
  EXPECT_EQ(auth.Proceed(), naSendRequest);
  EXPECT_EQ(auth.LoginPassword(), "again");
}

TEST(BasicAuthentication, SchemeNameMustStartTheChallengeInItsOwnCase) {
  TIdBasicAuthentication auth;
  EXPECT_EQ(auth.ChallengeFor("Basic"), "");  // never set
  SetChallengeLines(auth, {"basic realm=\"lower\"", "X Basic realm=\"inner\""});
  EXPECT_EQ(auth.ChallengeFor("Basic"), "");
  EXPECT_EQ(auth.Proceed(), naAskApplication);
  EXPECT_EQ(auth.RealmName, "");
  ASSERT_NE(auth.Challenge(), nullptr);
  EXPECT_EQ(auth.Challenge()->Count(), 2);
}

TEST(RememberedAuthentication, ItemKeepsTheAddressWithoutUserInfoAndACopyOfTheSettings) {
  TIdAuthenticationCollection items(nullptr);
  TIdBasicAuthentication auth;
  auth.SetLoginName("user");
  auth.SetLoginPassword("secret");
  TIdURI uri("http://user:secret@web.site.lan:8080/dir/page.html?q=1#part");

  TIdAuthenticationItem* item = RememberAuthentication(items, auth, uri);
  ASSERT_EQ(items.Count(), 1);
  EXPECT_EQ(items.ItemAt(0), item);
  EXPECT_EQ(item->Address.HostName, "web.site.lan");
  EXPECT_EQ(item->Address.PortText, "8080");
  EXPECT_EQ(item->Address.UserId, "");
  EXPECT_EQ(item->Address.Fragment, "");
  EXPECT_EQ(item->Address.FullText(), "http://web.site.lan:8080/dir/page.html?q=1");
  EXPECT_EQ(item->Settings.Text(), auth.Settings.Text());

  // The copy is independent of the authentication.
  auth.SetLoginPassword("changed");
  EXPECT_NE(item->Settings.Text(), auth.Settings.Text());

  // An address that cannot be composed adds nothing.
  TIdURI relative("/only/a/path");
  EXPECT_THROW(RememberAuthentication(items, auth, relative), EIdURIException);
  EXPECT_EQ(items.Count(), 1);

  // A collection of some other item class is refused and left as it was.
  TCollection foreign([](TCollection* c) -> TCollectionItem* { return new TCollectionItem(c); });
  EXPECT_THROW(RememberAuthentication(foreign, auth, uri), EInvalidCast);
  EXPECT_EQ(foreign.Count(), 0);
}
