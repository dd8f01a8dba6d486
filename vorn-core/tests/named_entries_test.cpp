// Crews, loadouts and bundles on both paths: the maps of named entries, the
// records in them (a crew's required planner and its budgets, a loadout's
// settings, a bundle's families), the same records read whole from a drop-in
// file, and what the write-back keeps of them.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vorn-core/src/config/reader.hpp"
#include "vorn-core/tests/read_fixture.hpp"

namespace vorn::core::config {
namespace {

using testing::Case;
using testing::check_cases;
using testing::config_on_both_paths;
using testing::config_on_table_path;
using testing::config_on_text_path;

// A drop-in file holds one record, its keys at the top level of the file.
template <typename T>
testing::Outcome<T> read_drop_in(const std::string& text) {
  // The root of the parsed document is read as one record T, so top-level keys are that record's
  // fields.
  toml::Document document = testing::parse(text);
  auto read = engine::read_text<T>(document.root());
  if (read) return std::move(*read);
  // Attaching the source lets display() print the line, column and caret, as the failing bundle
  // check further down expects.
  read.error().set_source(document.source());
  return std::unexpected(read.error().display());
}

// Builds a crew with only the required planner set and every other field at its default.
Crew planner_only(std::string planner) {
  Crew crew;
  crew.planner = std::move(planner);
  return crew;
}

// Every key except planner is present in the first case, and the error is still missing planner.
// Key names are case-sensitive, so Planner does not count. An empty positional array shows that a
// crew has 7 positional fields.
TEST(Crews, Failures) {
  const Case cases[] = {
      {"[crews.alpha]\nnavigator = \"n\"\ntriage = \"t\"\nloop = \"l\"\nrole_timeout_secs = 1\ntest = \"x\"\n"
       "budgets = {}\n",
       "missing field `planner`"},
      {"[crews.alpha]\nPlanner = \"p\"\n", "missing field `planner`"},
      {"crews.alpha = []\n", "invalid length 0, expected struct Crew with 7 elements"},
      {"crews = []\n", "invalid type: sequence, expected a map"},
      {"crews.alpha = \"p\"\n", "invalid type: string \"p\", expected struct Crew"},
      {"[crews.alpha]\nplanner = 1\n", "invalid type: integer `1`, expected a string"},
      {"[crews.alpha]\nplanner = \"p\"\nrole_timeout_secs = -5\n", "invalid value: integer `-5`, expected u64"},
      {"[crews.alpha]\nplanner = \"p\"\nrole_timeout_secs = 1.5\n",
       "invalid type: floating point `1.5`, expected u64"},
      {"[crews.alpha]\nplanner = \"p\"\nbudgets = 5\n", "invalid type: integer `5`, expected struct CrewBudgets"},
      {"[crews.alpha]\nplanner = \"p\"\nbudgets.max_files_touched = 4294967296\n",
       "invalid value: integer `4294967296`, expected u32"},
      {"[crews.alpha]\nplanner = \"p\"\nbudgets = { max_attempts = -1 }\n",
       "invalid value: integer `-1`, expected u32"},
      {"[crews.alpha]\nplanner = \"p\"\nbudgets = { require_human_review_on = [\"a\", 1] }\n",
       "invalid type: integer `1`, expected a string"},
      {"[crews.alpha]\nplanner = \"p\"\nbudgets = [1, 2, 3, [], 5]\n", "ok",
       "invalid length 5, expected fewer elements in array"},
      {"crews.alpha = [\"p\", \"n\", \"t\", \"l\", 1, \"x\", {}, \"surplus\"]\n", "ok",
       "invalid length 8, expected fewer elements in array"},
  };
  // In cases with a third message, the surplus elements of a crew or budgets array are accepted on
  // the text path and rejected on the table path.
  check_cases(cases);
  // A failure names the crew and the key in its path.
  EXPECT_EQ(config_on_table_path("[crews.alpha]\nplanner = \"p\"\nrole_timeout_secs = -5\n").error(),
            "invalid value: integer `-5`, expected u64\nin `crews.alpha.role_timeout_secs`\n");
}

TEST(Crews, Values) {
  const Config only = config_on_both_paths("[crews.alpha]\nplanner = \"p\"\n");
  EXPECT_EQ(only.crews, (engine::NamedMap<Crew>{{"alpha", planner_only("p")}}));

  // Crew b is written first, but the map iterates a before b. The hyphenated key is not an alias:
  // it is skipped as unknown, so only role_timeout_secs = 0 is read and no duplicate error is
  // raised.
  const Config config = config_on_both_paths(
      "[crews.b]\nplanner = \"\"\nrole-timeout-secs = 3\nrole_timeout_secs = 0\n"
      "[crews.a]\nplanner = \"p\"\nnavigator = \"n\"\ntriage = \"t\"\nloop = \"l\"\ntest = \"x\"\n"
      "budgets = { max_attempts = 3, extra = true, require_human_review_on = [\"b\", \"a\", \"b\"] }\n");
  ASSERT_EQ(config.crews.size(), 2u);
  EXPECT_EQ(config.crews.begin()->first, "a");
  const Crew& a = config.crews.at("a");
  EXPECT_EQ(a.navigator, "n");
  EXPECT_EQ(a.triage, "t");
  EXPECT_EQ(a.loop, "l");
  EXPECT_EQ(a.test, "x");
  // Crew a sets no time-out, so the field stays nullopt rather than taking a number.
  EXPECT_EQ(a.role_timeout_secs, std::nullopt);
  // CrewBudgets fields follow the order max_attempts, max_files_touched, max_lines_changed, then
  // the review list. The list keeps its duplicates and file order, and extra is skipped.
  EXPECT_EQ(a.budgets, (CrewBudgets{3, std::nullopt, std::nullopt, {"b", "a", "b"}}));
  Crew b = planner_only("");
  b.role_timeout_secs = 0;
  // An empty planner string is accepted, since the read only requires the key to be present.
  EXPECT_EQ(config.crews.at("b"), b);

  // A positional crew fills planner and then navigator; missing trailing elements keep their
  // defaults.
  Crew positional = planner_only("p");
  positional.navigator = "n";
  EXPECT_EQ(config_on_both_paths("crews.alpha = [\"p\", \"n\"]\n").crews.at("alpha"), positional);
  Crew budgeted = planner_only("p");
  budgeted.budgets = CrewBudgets{1, 2, std::nullopt, {}};
  // [1, 2] fills max_attempts = 1 and max_files_touched = 2, leaving max_lines_changed unset.
  EXPECT_EQ(config_on_both_paths("[crews.alpha]\nplanner = \"p\"\nbudgets = [1, 2]\n").crews.at("alpha"), budgeted);
  budgeted.budgets = CrewBudgets{};
  // An empty budgets table reads as default budgets that are set, which the write-back test shows
  // by writing them as an empty table.
  EXPECT_EQ(config_on_both_paths("[crews.alpha]\nplanner = \"p\"\nbudgets = {}\n").crews.at("alpha"), budgeted);
  // 4294967295 is the u32 maximum and is accepted, while 4294967296 fails in the cases above. Zero
  // is kept as a set value.
  budgeted.budgets = CrewBudgets{4294967295u, 0, 7, {}};
  const Config counted = config_on_both_paths(
      "[crews.alpha]\nplanner = \"p\"\n[crews.alpha.budgets]\nmax_attempts = 4294967295\nmax_files_touched = 0\n"
      "max_lines_changed = 7\n");
  EXPECT_EQ(counted.crews.at("alpha"), budgeted);
}

TEST(Loadouts, FailuresAndValues) {
  const Case cases[] = {
      {"[loadouts.l]\nsettings = { num_ctx = 4294967296 }\n", "invalid value: integer `4294967296`, expected u32"},
      {"[loadouts.l]\nsettings = { num_ctx = -1 }\n", "invalid value: integer `-1`, expected u32"},
      {"[loadouts.l]\nsettings = { framing = 1 }\n", "invalid type: integer `1`, expected a string"},
      {"[loadouts.l]\nsettings = \"x\"\n", "invalid type: string \"x\", expected struct LoadoutSettings"},
      {"[loadouts.l]\nmodel = [\"m\"]\n", "invalid type: sequence, expected a string"},
      {"loadouts.l = 5\n", "invalid type: integer `5`, expected struct Loadout"},
      {"loadouts = \"l\"\n", "invalid type: string \"l\", expected a map"},
      {"loadouts.l = [\"p\", \"m\", \"k\", \"f\", \"r\", [1, \"x\"], 7]\n", "ok",
       "invalid length 7, expected fewer elements in array"},
  };
  check_cases(cases);

  // An empty section gives a default loadout. The misspelt key kitt and the settings key other are
  // skipped. An empty framing string is kept, and settings.framing sets one field through a dotted
  // key.
  const Config config = config_on_both_paths(
      "[loadouts.empty]\n"
      "[loadouts.full]\nprovider = \"p\"\nmodel = \"m\"\nkit = \"k\"\nprofile = \"f\"\nrole = \"r\"\nkitt = 1\n"
      "settings = { num_ctx = 4294967295, framing = \"\", other = [] }\n"
      "[loadouts.framed]\nsettings.framing = \"chat\"\n"
      "[loadouts.bare]\nsettings = {}\n");
  EXPECT_EQ(config.loadouts.at("empty"), Loadout{});
  // Loadout fields run provider, model, kit, profile, role, settings, the same order the
  // positional array follows in the next check.
  EXPECT_EQ(config.loadouts.at("full"), (Loadout{"p", "m", "k", "f", "r", LoadoutSettings{4294967295u, ""}}));
  EXPECT_EQ(config.loadouts.at("framed").settings, (LoadoutSettings{std::nullopt, "chat"}));
  EXPECT_EQ(config.loadouts.at("bare").settings, LoadoutSettings{});
  EXPECT_EQ(config_on_both_paths("loadouts.l = [\"p\", \"m\"]\n").loadouts.at("l"),
            (Loadout{"p", "m", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(Bundles, FailuresAndValues) {
  const Case cases[] = {
      {"[bundles.b]\nfamilies = { a = 1 }\n", "invalid type: integer `1`, expected a string"},
      {"[bundles.b]\nfamilies = []\n", "invalid type: sequence, expected a map"},
      {"[bundles.b]\napplies_to = \"rust\"\n", "invalid type: string \"rust\", expected a sequence"},
      {"[bundles.b]\napplies_to = [\"rust\", false]\n", "invalid type: boolean `false`, expected a string"},
      {"[bundles.b]\nabout = 1\n", "invalid type: integer `1`, expected a string"},
      {"bundles = []\n", "invalid type: sequence, expected a map"},
      {"bundles.b = 5\n", "invalid type: integer `5`, expected struct BundleConfig"},
      {"bundles.b = [\"a\", [], \"p\", {}, 5]\n", "ok", "invalid length 5, expected fewer elements in array"},
  };
  // On the table path the location runs down to the single family key that holds the wrong type.
  check_cases(cases);
  EXPECT_EQ(config_on_table_path("[bundles.b.families]\nsmall = 2\n").error(),
            "invalid type: integer `2`, expected a string\nin `bundles.b.families.small`\n");

  // The default profile is taken as written, with no check that such a profile exists. applies_to
  // keeps its duplicates and file order, and extra is skipped.
  const Config config = config_on_both_paths(
      "[bundles.empty]\n"
      "[bundles.rust]\nabout = \"\"\napplies_to = [\"b\", \"a\", \"b\"]\ndefault_profile = \"no such profile\"\n"
      "extra = { x = 1 }\n[bundles.rust.families]\nsmall = \"2\"\nlarge = \"1\"\n");
  EXPECT_EQ(config.bundles.at("empty"), BundleConfig{});
  const BundleConfig& rust = config.bundles.at("rust");
  EXPECT_EQ(rust.about, "");
  EXPECT_EQ(rust.applies_to, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(rust.default_profile, "no such profile");
  // Families come back in byte order of their names, whatever the file's order.
  EXPECT_EQ(rust.families.begin()->first, "large");
  EXPECT_EQ(rust.families, (engine::NamedMap<std::string>{{"large", "1"}, {"small", "2"}}));
  // An inline table written b-then-a still iterates a first.
  const Config unordered = config_on_both_paths("bundles.b = { families = { b = \"2\", a = \"1\" } }\n");
  EXPECT_EQ(unordered.bundles.at("b").families.begin()->first, "a");
  // A one-element positional bundle sets only about; the rest stay empty or unset.
  EXPECT_EQ(config_on_both_paths("bundles.b = [\"about\"]\n").bundles.at("b"),
            (BundleConfig{"about", {}, std::nullopt, {}}));
  // Without entries the section reads as absent: an empty map.
  EXPECT_TRUE(config_on_both_paths("[bundles]\n").bundles.empty());
}

TEST(NamedEntries, DropInFiles) {
  // One record whose keys stand at the top level of the file.
  EXPECT_EQ(read_drop_in<Crew>("planner = \"p\"\nmisspelt = 1\n"), planner_only("p"));
  // Without a planner the whole record fails, just as it does inside a crews map.
  EXPECT_EQ(testing::message_of(read_drop_in<Crew>("navigator = \"n\"\n").error()), "missing field `planner`");
  Loadout loadout;
  loadout.model = "m";
  loadout.settings = LoadoutSettings{8192, std::nullopt};
  // In a drop-in, the [settings] table fills the loadout's settings field.
  EXPECT_EQ(read_drop_in<Loadout>("model = \"m\"\n[settings]\nnum_ctx = 8192\n"), loadout);
  EXPECT_EQ(read_drop_in<BundleConfig>("unknown = true\napplies_to = [\"py\"]\n[families]\nz = \"last\"\n"),
            (BundleConfig{std::nullopt, {"py"}, std::nullopt, {{"z", "last"}}}));
  // The caret sits at column 5, the value 1, because read_drop_in attached the parsed source to
  // the error.
  EXPECT_EQ(read_drop_in<BundleConfig>("[families]\nz = 1\n").error(),
            "TOML parse error at line 2, column 5\n"
            "  |\n"
            "2 | z = 1\n"
            "  |     ^\n"
            "invalid type: integer `1`, expected a string\n");
}

TEST(NamedEntries, WriteBack) {
  Config config;
  // A bundle with nothing set is still written, as an empty table under its name.
  config.bundles["plain"] = BundleConfig{std::nullopt, {}, std::nullopt, {}};
  config.bundles["full"] = BundleConfig{"a", {"x"}, "p", {{"b", "2"}, {"a", "1"}}};
  config.crews["c"] = planner_only("p");
  // Budgets set to their defaults are written as an empty table rather than left out, so the
  // reread keeps them present.
  config.crews["c"].budgets = CrewBudgets{};
  // Default settings are likewise written as an empty table beside the model.
  config.loadouts["l"] = Loadout{std::nullopt, "m", std::nullopt, std::nullopt, std::nullopt, LoadoutSettings{}};
  auto table = config_to_toml_table(config);
  ASSERT_TRUE(table.has_value()) << table.error().message;

  // Empty lists and maps of a bundle are left out, like unset texts.
  EXPECT_EQ(table->at("bundles"),
            toml::Value(toml::Table{
                {"full", toml::Value(toml::Table{
                             {"about", toml::Value("a")},
                             {"applies_to", toml::Value(toml::Array{toml::Value("x")})},
                             {"default_profile", toml::Value("p")},
                             {"families", toml::Value(toml::Table{{"a", toml::Value("1")}, {"b", toml::Value("2")}})},
                         })},
                {"plain", toml::Value(toml::Table{})},
            }));
  EXPECT_EQ(table->at("crews"),
            toml::Value(toml::Table{{"c", toml::Value(toml::Table{
                                              {"planner", toml::Value("p")},
                                              {"budgets", toml::Value(toml::Table{})},
                                          })}}));
  EXPECT_EQ(table->at("loadouts"),
            toml::Value(toml::Table{{"l", toml::Value(toml::Table{{"model", toml::Value("m")},
                                                                  {"settings", toml::Value(toml::Table{})}})}}));

  auto reread = testing::config_from_value(toml::Value(*table));
  ASSERT_TRUE(reread.has_value()) << reread.error().display();
  // The reread must equal the original field for field, so every value written here survives the
  // round trip.
  EXPECT_EQ(*reread, config);
  // Maps without entries are not written.
  EXPECT_FALSE(config_to_toml_table(Config{})->contains("crews"));
}

}  // namespace
}  // namespace vorn::core::config
