// Runs against the throwaway keyring of with-keyring; the secret-tool command
// line program looks at the same keyring from outside.

#include "store/credentials.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <sys/wait.h>

#include "platform/random.hpp"
#include "secret_tool.hpp"

namespace velkanter::store {
namespace {

using testing_support::current_target;
using testing_support::legacy_target;
using testing_support::run_reading;
using testing_support::secret_tool_lookup;
using testing_support::secret_tool_store;
using testing_support::shell_quoted;

// What `secret-tool search --all target <target>` prints about the items.
std::string secret_tool_search(std::string_view target) {
  // Standard error is folded into the text, so what the tool writes there can be matched too and
  // shows up in failure messages.
  return run_reading("secret-tool search --all target " + shell_quoted(target) + " 2>&1").text;
}

// Counts units, not bytes: repeated("密", 1280) is 3840 bytes long. Whole units are appended, so a
// multi-byte character is not cut.
std::string repeated(std::string_view unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

// Every test works on a profile id of its own.
class CredentialStoreTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so the id differs from test to test and
  // items left behind in the keyring do not disturb the next one.
  const std::string id = platform::new_uuid_v4();
};

// The expected targets come from secret_tool.hpp, not from the code under test, so a changed
// suffix in the store shows up here before it makes saved entries unfindable.
TEST_F(CredentialStoreTest, EntriesCarryTheTargetTextsOfBothServices) {
  auto current = credential_entry(id);
  auto legacy = legacy_credential_entry(id);
  ASSERT_TRUE(current && legacy);
  EXPECT_EQ(current->target, current_target(id));
  EXPECT_EQ(legacy->target, legacy_target(id));
  EXPECT_EQ(current->username, id);
  EXPECT_EQ(legacy->username, id);
}

TEST_F(CredentialStoreTest, StoredSecretsReadBackUnchangedAndAreVisibleToSecretTool) {
  // The last text needs its explicit length: 4 letters, a zero byte and 6 letters make 11, whereas
  // a plain literal would end at the zero. The third holds characters that take a surrogate pair
  // in UTF-16.
  const std::string secrets[] = {
      "hunter2",
      "with space, 密码 and punctuation!",
      "outside the BMP: \xF0\x9F\x98\x80\xF0\x90\x8D\x88",
      std::string("zero\0inside", 11),
  };
  for (const std::string& secret : secrets) {
    SCOPED_TRACE(secret);
    ASSERT_TRUE(store_secret(id, secret));
    auto loaded = load_secret(id);
    ASSERT_TRUE(loaded) << display_app_error(loaded.error());
    EXPECT_EQ(*loaded, secret);
    // The lookup returns the printed bytes untrimmed, so an added newline or a text cut at the
    // zero byte would fail here even if load_secret undid it.
    EXPECT_EQ(secret_tool_lookup(current_target(id)), secret);
  }
  EXPECT_EQ(secret_tool_lookup(legacy_target(id)), std::nullopt);
}

TEST_F(CredentialStoreTest, StoreReplacesTheEarlierItemAndRecordsTheUserName) {
  ASSERT_TRUE(store_secret(id, "first"));
  ASSERT_TRUE(store_secret(id, "second"));
  EXPECT_EQ(load_secret(id).value(), "second");

  // The search prints a label line per item, so a second store that added an item instead of
  // replacing the first would count 2. load_secret alone could not tell.
  const std::string items = secret_tool_search(current_target(id));
  std::size_t count = 0;
  for (std::size_t at = items.find("label = "); at != std::string::npos;
       at = items.find("label = ", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << items;
  EXPECT_NE(items.find("attribute.username = " + id), std::string::npos) << items;
}

// A current entry wins over the legacy one. Deleting has to take both: with the legacy item left,
// load_secret would fall back to it and "old secret" would come back for a deleted id.
TEST_F(CredentialStoreTest, LegacyEntryIsReadWhenNoCurrentOneExistsAndDeletedWithIt) {
  secret_tool_store(legacy_target(id), id, "old secret");

  EXPECT_EQ(load_secret(id).value(), "old secret");
  // Reading does not move the legacy secret over.
  EXPECT_EQ(secret_tool_lookup(current_target(id)), std::nullopt);
  EXPECT_EQ(secret_tool_lookup(legacy_target(id)), "old secret");

  ASSERT_TRUE(store_secret(id, "new secret"));
  EXPECT_EQ(load_secret(id).value(), "new secret");
  EXPECT_EQ(secret_tool_lookup(legacy_target(id)), "old secret");

  ASSERT_TRUE(delete_secret(id));
  EXPECT_EQ(secret_tool_lookup(current_target(id)), std::nullopt);
  EXPECT_EQ(secret_tool_lookup(legacy_target(id)), std::nullopt);
  auto after = load_secret(id);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), AppError::password_required());
}

TEST_F(CredentialStoreTest, DeleteRemovesTheSecretAndAMissingOneIsNoFailure) {
  EXPECT_TRUE(delete_secret(id));

  ASSERT_TRUE(store_secret(id, "to be removed"));
  ASSERT_TRUE(delete_secret(id));
  EXPECT_EQ(secret_tool_lookup(current_target(id)), std::nullopt);
  EXPECT_EQ(load_secret(id).error(), AppError::password_required());
  EXPECT_TRUE(delete_secret(id));
}

// An empty saved secret is where the two modes part: with optional set it reads as none, without
// it as an empty text. A missing one is none or PasswordRequired.
TEST_F(CredentialStoreTest, OptionalReadsTreatMissingAndEmptySecretsAsNone) {
  enum class Saved { Nothing, Empty, Text };
  struct Case {
    Saved saved;
    bool optional;
    std::optional<std::string> secret;  // none: the read fails with PasswordRequired
    bool fails;
  };
  const Case cases[] = {
      {Saved::Nothing, true, std::nullopt, false},
      {Saved::Nothing, false, std::nullopt, true},
      {Saved::Empty, true, std::nullopt, false},
      {Saved::Empty, false, std::string(), false},
      {Saved::Text, true, std::string("pass"), false},
      {Saved::Text, false, std::string("pass"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "saved " << static_cast<int>(c.saved) << ", optional "
                                    << c.optional);
    const std::string profile = platform::new_uuid_v4();
    if (c.saved == Saved::Empty) {
      ASSERT_TRUE(store_secret(profile, ""));
    }
    if (c.saved == Saved::Text) {
      ASSERT_TRUE(store_secret(profile, "pass"));
    }

    auto loaded = load_optional_secret(profile, c.optional);
    if (c.fails) {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error(), AppError::password_required());
    } else {
      ASSERT_TRUE(loaded) << display_app_error(loaded.error());
      EXPECT_EQ(*loaded, c.secret);
    }
  }
}

TEST_F(CredentialStoreTest, SavedEmptySecretIsAnEmptyText) {
  ASSERT_TRUE(store_secret(id, ""));
  EXPECT_EQ(load_secret(id).value(), "");
  EXPECT_EQ(secret_tool_lookup(current_target(id)), "");
}

TEST_F(CredentialStoreTest, SecretLimitCountsUtf16CodeUnits) {
  const std::string smile = "\xF0\x9F\x98\x80";  // two UTF-16 code units
  struct Case {
    std::string secret;
    bool accepted;
  };
  // The limit is 2560 bytes of UTF-16, that is 1280 code units of 2 bytes. 640 smiles at 2 units
  // each fill it exactly, and one more "a" makes 1281.
  const Case cases[] = {
      {repeated("a", 1280), true},
      {repeated("a", 1281), false},
      {repeated("密", 1280), true},  // 3840 UTF-8 bytes, still 1280 code units
      {repeated("密", 1281), false},
      {repeated(smile, 640), true},
      {repeated(smile, 640) + "a", false},
      {repeated("a", 10000), false},
  };
  const AppError limit = AppError::credential(
      "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.secret.size() << " bytes");
    const std::string profile = platform::new_uuid_v4();
    auto stored = store_secret(profile, c.secret);
    if (c.accepted) {
      ASSERT_TRUE(stored) << display_app_error(stored.error());
      EXPECT_EQ(load_secret(profile).value(), c.secret);
    } else {
      ASSERT_FALSE(stored);
      EXPECT_EQ(stored.error(), limit);
      EXPECT_EQ(secret_tool_lookup(current_target(profile)), std::nullopt);
    }
  }
}

TEST_F(CredentialStoreTest, OverlongIdsAreRefusedByEveryOperation) {
  struct Case {
    std::string id;
    std::string text;
  };
  const Case cases[] = {
      {std::string(514, 'x'), "Attribute 'username' is longer than platform limit of 513 chars"},
      // Both limits are exceeded; the user name is the one checked first.
      {std::string(32767, 'x'), "Attribute 'username' is longer than platform limit of 513 chars"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const AppError refusal = AppError::credential(c.text);
    EXPECT_EQ(credential_entry(c.id).error(), refusal);
    EXPECT_EQ(legacy_credential_entry(c.id).error(), refusal);
    EXPECT_EQ(store_secret(c.id, "s").error(), refusal);
    EXPECT_EQ(load_secret(c.id).error(), refusal);
    // The optional flag forgives a missing secret, not a refused id.
    EXPECT_EQ(load_optional_secret(c.id, true).error(), refusal);
    EXPECT_EQ(delete_secret(c.id).error(), refusal);
  }

  // 513 is the last length accepted, and such an id still works through store, load and delete
  // with its target suffix added.
  const std::string longest(513, 'y');
  ASSERT_TRUE(store_secret(longest, "fits"));
  EXPECT_EQ(load_secret(longest).value(), "fits");
  EXPECT_TRUE(delete_secret(longest));
}

// Fallback to the legacy item happens when the current one is missing, not when it cannot be
// decoded. Otherwise a damaged item would be hidden behind an older password.
TEST_F(CredentialStoreTest, SecretThatIsNotUtf8IsReportedAndLeftInTheKeyring) {
  secret_tool_store(current_target(id), id, "\xFF\xFE");
  secret_tool_store(legacy_target(id), id, "legacy is not consulted");

  const AppError bad = AppError::credential("Data is not UTF-8 encoded");
  EXPECT_EQ(load_secret(id).error(), bad);
  EXPECT_EQ(load_optional_secret(id, true).error(), bad);
  EXPECT_EQ(secret_tool_lookup(current_target(id)), "\xFF\xFE");

  const std::string other = platform::new_uuid_v4();
  // 0xC3 opens a two-byte sequence and "(" cannot continue it, so the text is refused and no item
  // appears.
  EXPECT_EQ(store_secret(other, "\xC3(").error(), bad);
  EXPECT_EQ(secret_tool_lookup(current_target(other)), std::nullopt);
}

// Runs in a fresh child process, whose first keyring call finds no session
// bus to talk to.
TEST(CredentialStoreAccessTest, UnreachableKeyringIsReportedWithTheSystemText) {
  // The threadsafe style starts the test program anew for the child; a plain fork could inherit a
  // keyring connection opened by an earlier test, and the changed bus address would have no
  // effect.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 either way, so the stderr text decides: "loaded" does not match, and
  // ".+" demands a system message after the prefix.
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velkanter-bus", 1);
        auto loaded = load_secret("0b1e0c59-61a5-4d3e-9b9e-2c8f1b0d7a41");
        std::cerr << (loaded ? std::string("loaded") : display_app_error(loaded.error()));
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "凭据错误：Couldn't access platform secure storage: .+");
}

}  // namespace
}  // namespace velkanter::store
