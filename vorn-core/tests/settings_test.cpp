// The host test of endpoint URLs and the process-wide settings a resolution
// installs. Every installation runs in a child process (a death test's fork),
// since the settings hold for the life of a process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "vorn-core/src/process_settings.hpp"
#include "vorn-core/src/url_host.hpp"

namespace vorn::core {
namespace {

// Checks url_host, which gives the serialised host of a URL or nothing. It also checks
// is_owned_endpoint, which tells whether a URL's host is local, private or under an owned suffix,
// and then the process-wide settings. install_process_settings sets most values only once per
// process, so each installing test runs inside expect_in_child and inspects the result there.
// Owned suffixes installed in a child also change what is_owned_endpoint answers in that child.
// The last test runs in the test process itself and expects nothing to be installed.
TEST(UrlHost, SerialisedHosts) {
  struct Case {
    const char* url;
    std::optional<std::string> host;
  };
  // IPv4 parts may be hex or octal, and the last part fills the remaining bytes. So `0x7f.1` is
  // 127 then 1, `2130706433` is 127×2^24+1, and `010.1` is 8 then 1. IPv6 is lower-cased and
  // compressed. Outer whitespace and tabs are removed, backslashes act as slashes and percent
  // escapes in the host are decoded. Failures include a port above 65535, a part above 255, five
  // parts, a space, and non-ASCII in an http host.
  const Case cases[] = {
      {"http://127.0.0.1:11434", "127.0.0.1"},
      {"HTTP://GPUBox.LAN:8000/v1", "gpubox.lan"},
      {"http://user:pw@host.example/x", "host.example"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://2130706433", "127.0.0.1"},
      {"http://010.1/", "8.0.0.1"},
      {"http://[::1]:8080", "[::1]"},
      {"http://[FD00:0::1]", "[fd00::1]"},
      {"  http://h\t.lan  ", "h.lan"},
      {"https:\\\\back.slash\\path", "back.slash"},
      {"http://%6c%6fcalhost/", "localhost"},
      {"vllm://Opaque.Host:1", "Opaque.Host"},
      // An opaque host writes controls and bytes past ASCII percent-encoded.
      {"vllm://a\x1B\x7F\xC3\xBC:1", "a%1B%7F%C3%BC"},
      {"localhost:11434", std::nullopt},  // the scheme "localhost" with a path
      {"127.0.0.1:11434", std::nullopt},
      {"mailto:a@b", std::nullopt},
      {"http://", std::nullopt},
      {"http://h:99999", std::nullopt},
      {"http://256.1.1.1", std::nullopt},
      {"http://1.2.3.4.5", std::nullopt},
      {"http://[::1", std::nullopt},
      {"http://a b", std::nullopt},
      {"http://b\xC3\xBC" "cher.local", std::nullopt},  // IDNA is not mapped
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(url_host(c.url), c.host) << c.url;
}

TEST(OwnedEndpoint, WithoutOwnedSuffixes) {
  struct Case {
    const char* url;
    bool owned;
  };
  const Case cases[] = {
      {"http://127.0.0.1:11434", true},   {"http://localhost:11434", true},  {"http://10.1.2.3", true},
      {"http://172.20.0.1", true},        {"http://192.168.1.10", true},     {"http://169.254.1.1", true},
      {"http://0.0.0.0", true},           {"http://[::1]:8000", true},       {"http://[::]", true},
      {"http://[fd00::1]", true},         {"http://[fe80::1]", true},        {"http://gpubox:8000", true},
      {"http://a.local", true},           {"http://a.lan", true},            {"http://a.lab", true},
      {"http://a.internal", true},        {"http://a.home.arpa", true},      {"http://a.test", true},
      {"http://a.localhost", true},       {"http://0x7f.1/", true},
      {"http://172.32.0.1", false},       {"http://[2001:db8::1]", false},   {"http://8.8.8.8", false},
      {"https://api.example.com", false}, {"localhost:11434", false},        {"", false},
      {"http://[::ffff:10.0.0.1]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_owned_endpoint(false, c.url), c.owned) << c.url;
  // A true first argument makes any URL owned, even the empty one.
  EXPECT_TRUE(is_owned_endpoint(true, ""));
  EXPECT_TRUE(is_owned_endpoint(true, "https://api.example.com"));
}

// Builds a configuration whose only set value is the list of owned suffixes.
config::Config with_network(std::vector<std::string> suffixes) {
  config::Config config;
  config.network.owned_suffixes = std::move(suffixes);
  return config;
}

// Runs `body` in a child process; the test fails unless it returns true there.
void expect_in_child(bool (*body)()) {
  // EXPECT_EXIT runs the body in a forked child, so whatever it installs dies with that child; the
  // empty pattern accepts any error output.
  EXPECT_EXIT(std::exit(body() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(ProcessSettingsDeathTest, OwnedSuffixesAreNormalisedOnce) {
  expect_in_child([] {
    // Entries are trimmed and lower-cased, blanks are dropped and a leading dot is added, so `
    // Example.COM ` becomes `.example.com`. Because of that dot, the bare `example.com` is not
    // owned, and the second installation changes nothing.
    install_process_settings(with_network({"  Example.COM ", "", ".Corp.NET"}));
    install_process_settings(with_network({"later.org"}));
    const auto* suffixes = owned_suffixes_setting();
    return suffixes != nullptr && *suffixes == std::vector<std::string>{".example.com", ".corp.net"} &&
           is_owned_endpoint(false, "http://a.example.com") && !is_owned_endpoint(false, "http://example.com") &&
           is_owned_endpoint(false, "http://x.corp.net:1") && !is_owned_endpoint(false, "http://later.org");
  });
  expect_in_child([] {
    // Blank entries, including one holding only U+3000, leave an empty list. That empty list still
    // counts as installed, so the later `corp.net` is not taken.
    install_process_settings(with_network({"  ", "\u3000"}));
    install_process_settings(with_network({"corp.net"}));
    const auto* suffixes = owned_suffixes_setting();
    return suffixes != nullptr && suffixes->empty() && !is_owned_endpoint(false, "http://a.corp.net");
  });
  expect_in_child([] {
    // After an installation with an empty list, install_owned_suffixes still sets the list,
    // lower-casing `É` to `é` and adding the dot.
    install_process_settings(with_network({}));
    install_owned_suffixes({"\u00C9COLE.fr"});
    return *owned_suffixes_setting() == std::vector<std::string>{".\u00E9cole.fr"};
  });
}

// A blank scratch directory is skipped and leaves that setting unset, so the second installation's
// `/d2` takes it and the third's `/d3` does not. The build directory keeps the first value ` /b `
// untrimmed. The lifecycle commands are the second installation's empty set, not the third's. The
// initiative, by contrast, is replaced by the second installation, which has none, with the
// default.
TEST(ProcessSettingsDeathTest, OneTimeSettingsKeepTheFirstValue) {
  expect_in_child([] {
    config::Config first;
    first.scratch = config::ScratchConfig{"  ", " /b "};
    first.initiative = config::InitiativeConfig{};
    first.initiative->rounds.eager = 7;
    install_process_settings(first);
    const bool blank_dir_skipped = scratch_dir_setting() == nullptr && lifecycle_commands_setting() == nullptr;

    config::Config second;
    second.scratch = config::ScratchConfig{"/d2", "/b2"};
    second.lifecycle = config::PhaseCommands{};
    install_process_settings(second);
    const bool initiative_replaced = initiative_setting() == config::InitiativeConfig{};

    config::Config third;
    third.scratch = config::ScratchConfig{"/d3", std::nullopt};
    third.lifecycle = config::PhaseCommands{.test = "make test"};
    install_process_settings(third);
    return blank_dir_skipped && initiative_replaced && *scratch_dir_setting() == "/d2" &&
           *scratch_build_dir_setting() == " /b " && lifecycle_commands_setting()->test == std::nullopt;
  });
}

// Runs in the test process itself, where every installation above happened only in children, so
// nothing is set.
TEST(ProcessSettings, NothingIsInstalledBeforeAResolve) {
  EXPECT_EQ(owned_suffixes_setting(), nullptr);
  EXPECT_EQ(initiative_setting(), std::nullopt);
}

}  // namespace
}  // namespace vorn::core
