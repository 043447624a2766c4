// The settings record: strict decoding, the two encodings, loading at start-up
// and the write that save_settings performs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/async_mutex.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "settings/app_settings.h"
#include "settings/settings_file.h"
#include "support/temp_dir.h"

namespace kc::settings {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Value-initialised record; the Defaults test pins it as auto_start_daemon true, auto_launch_os
// false, allow_kestrow_extension true, and every load that falls back is compared against it.
constexpr AppSettings defaults{};
// Fields are given by position in the order auto_start_daemon, auto_launch_os,
// allow_kestrow_extension, the same order the encode tests expect in the text.
constexpr AppSettings all_false{false, false, false};

// Builds the long nesting inputs by plain concatenation, for example repeat("[", 3) gives "[[[". A
// count of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// On a read failure this returns a marker carrying the error message instead of throwing. A failed
// read then shows up as a readable mismatch in EXPECT_EQ rather than ending the test.
std::string slurp(const fs::path& p) {
    auto r = platform::read_file(p);
    return r ? *r : "<unreadable: " + r.error().message() + ">";
}

// ---------------------------------------------------------------- decoding

struct TextCase {
    // Appears in failure output and becomes the suffix of each generated test name. gtest
    // therefore needs it to contain only letters, digits and underscores.
    const char* name;
    std::string text;
    std::optional<AppSettings> expected;  // nullopt: must fail

    // gtest calls this to print the parameter. Printing only the name keeps binary inputs such as
    // NUL bytes, and the million-bracket case, out of the failure log.
    friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
};

// Each rule of the strict decoder gets a case here. Both first keys are required, and the third is
// optional and counts as true when absent. Values must be JSON booleans. A top-level key may not
// repeat, even with the same value or an escaped spelling. Unknown keys of any type are ignored,
// yet their text must still be valid JSON and valid UTF-8. Only JSON whitespace may surround the
// object, and the nesting limit falls between 60 and 70 levels.
std::vector<TextCase> text_cases() {
    // Spaces after the colons show that whitespace inside the object is accepted. The text is
    // reused as the base for the leading, trailing and doubled cases below.
    const std::string valid = R"({"auto_start_daemon": false, "auto_launch_os": true, "allow_kestrow_extension": false})";
    const AppSettings valid_value{false, true, false};
    return {
        {"all_three", valid, valid_value},
        {"all_true", R"({"auto_start_daemon":true,"auto_launch_os":true,"allow_kestrow_extension":true})",
         AppSettings{true, true, true}},
        {"file_form", "{\n  \"auto_start_daemon\": false,\n  \"auto_launch_os\": false,\n  \"allow_kestrow_extension\": false\n}",
         all_false},
        {"keys_in_any_order", R"({"allow_kestrow_extension":false,"auto_launch_os":true,"auto_start_daemon":false})",
         valid_value},
        {"optional_key_absent_means_true", R"({"auto_start_daemon":false,"auto_launch_os":false})",
         AppSettings{false, false, true}},
        {"missing_auto_start_daemon", R"({"auto_launch_os":true,"allow_kestrow_extension":true})", std::nullopt},
        {"missing_auto_launch_os", R"({"auto_start_daemon":true})", std::nullopt},
        {"empty_object", "{}", std::nullopt},
        {"key_case_differs", R"({"Auto_start_daemon":true,"auto_launch_os":true})", std::nullopt},
        {"string_false", R"({"auto_start_daemon":false,"auto_launch_os":"false"})", std::nullopt},
        {"null_value", R"({"auto_start_daemon":null,"auto_launch_os":false})", std::nullopt},
        {"integer_value", R"({"auto_start_daemon":1,"auto_launch_os":false})", std::nullopt},
        {"float_value", R"({"auto_start_daemon":true,"auto_launch_os":0.0})", std::nullopt},
        {"negative_value", R"({"auto_start_daemon":true,"auto_launch_os":false,"allow_kestrow_extension":-1})",
         std::nullopt},
        {"object_value", R"({"auto_start_daemon":{},"auto_launch_os":false})", std::nullopt},
        {"array_value", R"({"auto_start_daemon":[true],"auto_launch_os":false})", std::nullopt},
        {"optional_key_null", R"({"auto_start_daemon":true,"auto_launch_os":false,"allow_kestrow_extension":null})",
         std::nullopt},
        {"duplicate_key_same_value", R"({"auto_start_daemon":true,"auto_start_daemon":true,"auto_launch_os":false})",
         std::nullopt},
        {"duplicate_key_other_value", R"({"auto_start_daemon":true,"auto_launch_os":false,"auto_launch_os":true})",
         std::nullopt},
        {"duplicate_key_spelled_with_escape", R"({"auto_start_daemon":true,"auto_launch_os":false,"\u0061uto_launch_os":true})",
         std::nullopt},
        {"duplicate_unknown_key", R"({"auto_start_daemon":true,"auto_launch_os":false,"x":1,"x":2})", std::nullopt},
        {"extra_keys_of_every_kind",
         R"({"theme":"dark","auto_start_daemon":false,"n":1.5e3,"auto_launch_os":true,"z":null,"deep":{"a":[1,{"b":"c"}],"auto_start_daemon":"nested keys do not count"},"t":true})",
         AppSettings{false, true, true}},
        {"duplicate_key_inside_ignored_value", R"({"auto_start_daemon":true,"auto_launch_os":false,"x":{"a":1,"a":2}})",
         AppSettings{true, false, true}},
        {"json_whitespace_around", " \t\r\n" + valid + "\n\n \t\r", valid_value},
        {"trailing_text", valid + "x", std::nullopt},
        {"trailing_second_object", valid + valid, std::nullopt},
        {"trailing_comma_after_object", valid + ",", std::nullopt},
        {"trailing_nul_byte", valid + std::string(1, '\0'), std::nullopt},
        {"nul_byte_then_text", valid + std::string(1, '\0') + "anything", std::nullopt},
        {"leading_nul_byte", std::string(1, '\0') + valid, std::nullopt},
        {"leading_text", "x" + valid, std::nullopt},
        {"form_feed_is_not_json_whitespace", "\f" + valid, std::nullopt},
        {"no_break_space_is_not_json_whitespace", valid + "\xC2\xA0", std::nullopt},
        {"byte_order_mark", "\xEF\xBB\xBF" + valid, std::nullopt},
        {"utf16_byte_order_mark", "\xFF\xFE" + valid, std::nullopt},
        {"comment", "// settings\n" + valid, std::nullopt},
        {"trailing_comma_inside", R"({"auto_start_daemon":true,"auto_launch_os":false,})", std::nullopt},
        {"invalid_utf8_in_ignored_string",
         "{\"auto_start_daemon\":true,\"auto_launch_os\":false,\"note\":\"caf\xE9\"}", std::nullopt},
        {"invalid_utf8_in_ignored_key", "{\"auto_start_daemon\":true,\"auto_launch_os\":false,\"\xFF\":1}",
         std::nullopt},
        {"overlong_utf8_in_string", "{\"auto_start_daemon\":true,\"auto_launch_os\":false,\"n\":\"\xC0\xAF\"}",
         std::nullopt},
        {"encoded_surrogate_in_string",
         "{\"auto_start_daemon\":true,\"auto_launch_os\":false,\"n\":\"\xED\xA0\x80\"}", std::nullopt},
        {"lone_surrogate_escape", R"({"auto_start_daemon":true,"auto_launch_os":false,"n":"\ud800"})", std::nullopt},
        {"valid_utf8_in_ignored_string",
         "{\"auto_start_daemon\":true,\"auto_launch_os\":false,\"note\":\"caf\xC3\xA9 \xF0\x9F\x90\xA6\"}",
         AppSettings{true, false, true}},
        {"invalid_utf8_outside_strings", valid + "\xFF", std::nullopt},
        {"empty_text", "", std::nullopt},
        {"only_whitespace", " \n\t ", std::nullopt},
        {"top_level_array", "[" + valid + "]", std::nullopt},
        {"top_level_boolean", "true", std::nullopt},
        {"top_level_string", R"("{\"auto_start_daemon\":true,\"auto_launch_os\":false}")", std::nullopt},
        {"unterminated_object", R"({"auto_start_daemon":true,"auto_launch_os":false)", std::nullopt},
        {"single_quotes", R"({'auto_start_daemon':true,'auto_launch_os':false})", std::nullopt},
        {"capitalised_literal", R"({"auto_start_daemon":True,"auto_launch_os":false})", std::nullopt},
        {"nesting_within_bound",
         R"({"auto_start_daemon":true,"auto_launch_os":false,"x":)" + repeat("[", 60) + repeat("]", 60) + "}",
         AppSettings{true, false, true}},
        {"nesting_past_bound",
         R"({"auto_start_daemon":true,"auto_launch_os":false,"x":)" + repeat("[", 70) + repeat("]", 70) + "}",
         std::nullopt},
        {"deep_nesting_unterminated", "{\"x\":" + repeat("[", 1'000'000), std::nullopt},
        {"deep_object_nesting", repeat("{\"a\":", 200'000) + "1" + repeat("}", 200'000), std::nullopt},
    };
}

// An empty fixture, needed only because TEST_P requires a fixture type to attach the parameter to.
class DecodeText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DecodeText, FollowsTheStrictRules) {
    const TextCase& c = GetParam();
    // The decoder returns either the record or an error string, and each case checks one or the
    // other.
    auto result = decode_settings_text(c.text);
    if (c.expected) {
        // gtest evaluates a streamed message only when the assertion fails, so result.error() is
        // read only when there is no value.
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, *c.expected);
    } else {
        // For the same reason, *result is dereferenced only if decoding wrongly succeeded. The
        // message then shows what the forbidden text decoded to.
        ASSERT_FALSE(result.has_value()) << "decoded as " << encode_compact(*result);
        // Every rejection must carry an explanation; an empty message would count as a failure.
        EXPECT_FALSE(result.error().empty());
    }
}

// The lambda turns each case's name into the test-name suffix, so a failure reads as
// Cases/DecodeText.FollowsTheStrictRules/all_three, for example.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeText, ::testing::ValuesIn(text_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeText, SaysWhatWasWrong) {
    struct Case {
        std::string text;
        std::string why;
    };
    // These are the exact wordings. Field names appear in backticks, types are named in JSON
    // terms, and the nesting limit quoted is 64, which matches the 60-versus-70 cases above.
    const std::vector<Case> cases{
        {R"({"auto_launch_os":true})", "missing field `auto_start_daemon`"},
        {R"({"auto_start_daemon":true})", "missing field `auto_launch_os`"},
        {R"({"auto_start_daemon":true,"auto_launch_os":"false"})",
         "invalid type for `auto_launch_os`: string, expected a boolean"},
        {R"({"auto_start_daemon":null,"auto_launch_os":false})",
         "invalid type for `auto_start_daemon`: null, expected a boolean"},
        {R"({"auto_start_daemon":true,"auto_start_daemon":true})", "duplicate field `auto_start_daemon`"},
        {"[]", "expected a settings object, found array"},
        {"\xEF\xBB\xBF{}", "a byte-order mark precedes the settings object"},
        {"{\"x\":" + repeat("[", 100), "nested deeper than 64 levels"},
    };
    for (const auto& c : cases) {
        auto r = decode_settings_text(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error(), c.why) << c.text;
    }
    // The misspelled literal fails in the JSON parser itself. Only the fixed prefix is checked,
    // because the rest of the message comes from the parser.
    auto syntax = decode_settings_text("{\"auto_start_daemon\": tru}");
    ASSERT_FALSE(syntax.has_value());
    EXPECT_TRUE(syntax.error().starts_with("not valid JSON: ")) << syntax.error();
}

// A value that is already parsed gets the same field and type rules. Text-level cases such as
// byte-order marks or trailing bytes have no counterpart here, since the input is already a value.
TEST(DecodeValue, AppliesTheSameRulesToAParsedValue) {
    struct Case {
        const char* name;
        json value;
        std::optional<AppSettings> expected;
    };
    const std::vector<Case> cases{
        {"all_three", json::parse(R"({"auto_start_daemon":false,"auto_launch_os":true,"allow_kestrow_extension":false})"),
         AppSettings{false, true, false}},
        {"optional_absent", json::parse(R"({"auto_start_daemon":false,"auto_launch_os":true})"),
         AppSettings{false, true, true}},
        {"extra_key", json::parse(R"({"auto_start_daemon":true,"auto_launch_os":false,"fourth":true})"),
         AppSettings{true, false, true}},
        {"missing_required", json::parse(R"({"auto_start_daemon":true})"), std::nullopt},
        {"string_value", json::parse(R"({"auto_start_daemon":"true","auto_launch_os":false})"), std::nullopt},
        {"number_optional", json::parse(R"({"auto_start_daemon":true,"auto_launch_os":false,"allow_kestrow_extension":0})"),
         std::nullopt},
        {"null_optional",
         json::parse(R"({"auto_start_daemon":true,"auto_launch_os":false,"allow_kestrow_extension":null})"),
         std::nullopt},
        {"not_an_object", json::array({true, false}), std::nullopt},
        {"null", json(nullptr), std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = decode_settings_value(c.value);
        if (c.expected) {
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
            EXPECT_EQ(*r, *c.expected) << c.name;
        } else {
            EXPECT_FALSE(r.has_value()) << c.name;
        }
    }
    // The integer 1 is reported as "number", the same word the text path would use, rather than as
    // an integer type.
    EXPECT_EQ(decode_settings_value(json::parse(R"({"auto_start_daemon":1,"auto_launch_os":false})")).error(),
              "invalid type for `auto_start_daemon`: number, expected a boolean");
}

TEST(Defaults, AreStartDaemonNoLoginLaunchAllowExtension) {
    EXPECT_TRUE(defaults.auto_start_daemon);
    EXPECT_FALSE(defaults.auto_launch_os);
    EXPECT_TRUE(defaults.allow_kestrow_extension);
}

// ---------------------------------------------------------------- encoding

TEST(Encode, FileFormIsFiveLinesWithTwoBlankIndentAndNoFinalLineFeed) {
    // The file form uses two-space indentation and a colon followed by one space. It has exactly
    // four line feeds and none after the closing brace.
    EXPECT_EQ(encode_file(all_false),
              "{\n"
              "  \"auto_start_daemon\": false,\n"
              "  \"auto_launch_os\": false,\n"
              "  \"allow_kestrow_extension\": false\n"
              "}");
    EXPECT_EQ(encode_file(AppSettings{true, false, true}),
              "{\n"
              "  \"auto_start_daemon\": true,\n"
              "  \"auto_launch_os\": false,\n"
              "  \"allow_kestrow_extension\": true\n"
              "}");
}

TEST(Encode, CompactFormHasTheKeysInTheirOrderAndNoWhitespace) {
    // The compact form keeps the same key order and drops all whitespace, so it matches what
    // nlohmann's dump() produces in GetSettings below.
    EXPECT_EQ(encode_compact(AppSettings{false, true, false}),
              R"({"auto_start_daemon":false,"auto_launch_os":true,"allow_kestrow_extension":false})");
}

TEST(Encode, EveryValueSurvivesBothFormsAndTheirOrderIsFixed) {
    // The three low bits of bits give all eight records. For example, bits = 5 (binary 101) gives
    // {true, false, true}.
    for (int bits = 0; bits < 8; ++bits) {
        const AppSettings s{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
        for (const std::string& text : {encode_file(s), encode_compact(s)}) {
            auto back = decode_settings_text(text);
            ASSERT_TRUE(back.has_value()) << text;
            EXPECT_EQ(*back, s) << text;
            // std::string::npos is larger than any real position. A missing first or second key
            // therefore breaks one of the EXPECT_LT checks, but a missing third key would pass
            // them. That is why the third key is checked against npos on its own.
            const auto first = text.find("auto_start_daemon");
            const auto second = text.find("auto_launch_os");
            const auto third = text.find("allow_kestrow_extension");
            EXPECT_LT(first, second);
            EXPECT_LT(second, third);
            EXPECT_NE(third, std::string::npos);
        }
        const std::string file_form = encode_file(s);
        // Four line feeds with no final one means exactly five lines of text.
        EXPECT_EQ(std::count(file_form.begin(), file_form.end(), '\n'), 4);
        EXPECT_FALSE(file_form.ends_with('\n'));
    }
}

// get_settings yields an ordered_json. Iterating items() therefore follows insertion order, not
// the alphabetical order a plain json object would give.
TEST(GetSettings, ReturnsACopyUnderTheLockWithTheKeysInOrder) {
    platform::Runtime rt;
    // The mutex starts holding the record, so get_settings has to read it through the lock.
    platform::AsyncMutex<AppSettings> user_settings(AppSettings{false, true, false});
    auto value = rt.run_blocking(get_settings(user_settings));
    EXPECT_EQ(value.dump(), R"({"auto_start_daemon":false,"auto_launch_os":true,"allow_kestrow_extension":false})");
    std::vector<std::string> keys;
    for (const auto& [k, v] : value.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"auto_start_daemon", "auto_launch_os", "allow_kestrow_extension"}));
}

TEST(GetSettings, WaitsForAHolderOfTheLock) {
    using namespace std::chrono_literals;
    platform::Runtime rt;
    platform::AsyncMutex<AppSettings> user_settings;
    auto value = rt.run_blocking([&]() -> platform::Task<nlohmann::ordered_json> {
        // The outer task takes the lock first and moves the guard into a spawned task. That task
        // sleeps 30 ms, overwrites the value, then unlocks. get_settings must wait for that
        // unlock, which is why the result is all_false and not the starting value.
        auto holder = co_await user_settings.lock();
        rt.spawn([&, g = std::move(holder)]() mutable -> platform::Task<void> {
            co_await platform::sleep_for(30ms);
            *g = all_false;  // a save that finishes while get_settings waits
            g.unlock();
        });
        co_return co_await get_settings(user_settings);
    }());
    // Matching all_false proves the read happened after the other holder's write.
    EXPECT_EQ(value.dump(), encode_compact(all_false));
}

// ---------------------------------------------------------------- loading

TEST(Load, AMissingFileGivesTheDefaultsAndStaysMissing) {
    // A missing file leaves the directory empty after the load, so loading never writes the
    // defaults out.
    test::TempDir dir;
    const fs::path path = dir / "settings.json";
    EXPECT_EQ(load_settings(path), defaults);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Load, ReadsAGoodFile) {
    struct Case {
        std::string text;
        AppSettings expected;
    };
    // The cases cover an absent optional key (read as true), blank lines before and a line feed
    // after the object (accepted as JSON whitespace), and an unknown key that is ignored.
    const std::vector<Case> cases{
        {encode_file(all_false), all_false},
        {R"({"auto_start_daemon":false,"auto_launch_os":true})", AppSettings{false, true, true}},
        {"\n\n" + encode_file(AppSettings{true, true, false}) + "\n", AppSettings{true, true, false}},
        {R"({"auto_start_daemon":false,"auto_launch_os":false,"allow_kestrow_extension":false,"extra":1})",
         all_false},
    };
    test::TempDir dir;
    const fs::path path = dir / "settings.json";
    for (const auto& c : cases) {
        // One path is rewritten for each case, so every load sees only that case's text.
        ASSERT_TRUE(platform::write_file(path, c.text));
        EXPECT_EQ(load_settings(path), c.expected) << c.text;
    }
}

TEST(Load, ABrokenFileGivesTheDefaultsAndIsLeftUntouched) {
    // The rejected texts cover empty input, a wrong type, trailing text, a duplicate key, a
    // byte-order mark, invalid UTF-8 in an ignored string, NUL bytes, and nesting far past the
    // limit.
    const std::vector<std::string> broken{
        "",
        R"({"auto_start_daemon":false,"auto_launch_os":"false"})",
        R"({"auto_start_daemon":false,"auto_launch_os":false}trailing)",
        R"({"auto_start_daemon":false,"auto_start_daemon":false,"auto_launch_os":false})",
        "\xEF\xBB\xBF" + encode_file(all_false),
        "{\"auto_start_daemon\":false,\"auto_launch_os\":false,\"n\":\"\xFF\"}",
        std::string("\0\0\0", 3),
        "{\"x\":" + repeat("[", 100'000),
    };
    test::TempDir dir;
    const fs::path path = dir / "settings.json";
    for (const auto& text : broken) {
        ASSERT_TRUE(platform::write_file(path, text));
        // The modification time is captured so the test can show the load did not rewrite the
        // file, even with identical bytes.
        const auto before = fs::last_write_time(path);
        EXPECT_EQ(load_settings(path), defaults) << text.substr(0, 80);
        EXPECT_EQ(slurp(path), text);
        EXPECT_EQ(fs::last_write_time(path), before);
        // Exactly one directory entry means no backup or replacement file was created next to the
        // broken one.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
    }
}

TEST(Load, SomethingOtherThanARegularFileGivesTheDefaultsWithoutBlocking) {
    test::TempDir dir;
    // Each path here opens without being a readable regular file: a directory, a FIFO with no
    // writer, and an endless character device.
    const fs::path as_dir = dir / "dir-settings.json";
    fs::create_directory(as_dir);
    EXPECT_EQ(load_settings(as_dir), defaults);

    // Reading a FIFO nobody writes to would wait forever.
    const fs::path fifo = dir / "fifo-settings.json";
    // Mode 0600 lets the test user open the FIFO, so only its lack of a writer could make a read
    // wait.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(load_settings(fifo), defaults);
    // The FIFO must still be a FIFO afterwards, so loading neither removed nor replaced it.
    EXPECT_TRUE(fs::is_fifo(fifo));

    // /dev/zero never reaches end of file, so reading it to the end would never return.
    EXPECT_EQ(load_settings("/dev/zero"), defaults);
}

TEST(Load, AnOversizedFileIsNotReadIntoMemory) {
    test::TempDir dir;
    const fs::path path = dir / "settings.json";
    // Valid JSON after a megabyte of whitespace: the size alone rules it out.
    std::string text(max_settings_file_size, ' ');
    // The total is max_settings_file_size plus the length of the file form, which puts it over the
    // limit even though the text is valid JSON.
    text += encode_file(all_false);
    ASSERT_TRUE(platform::write_file(path, text));
    EXPECT_EQ(load_settings(path), defaults);
    // Just under the limit it is still a settings file.
    text.erase(0, encode_file(all_false).size());
    ASSERT_TRUE(platform::write_file(path, text));
    EXPECT_EQ(text.size(), max_settings_file_size);
    EXPECT_EQ(load_settings(path), all_false);
}

// ---------------------------------------------------------------- writing

TEST(WriteSettingsFile, CreatesOrReplacesTheFileWithTheFileForm) {
    test::TempDir dir;
    const fs::path path = dir / "settings.json";
    // Saving creates the file when it does not exist, and the content is exactly the five-line
    // file form.
    ASSERT_TRUE(write_settings_file(path, all_false));
    EXPECT_EQ(slurp(path),
              "{\n  \"auto_start_daemon\": false,\n  \"auto_launch_os\": false,\n  \"allow_kestrow_extension\": false\n}");
    EXPECT_EQ(load_settings(path), all_false);

    // The extra key disappears after the save, because the file is rebuilt from the record rather
    // than merged with what was there.
    ASSERT_TRUE(platform::write_file(path, R"({"auto_start_daemon":true,"auto_launch_os":true,"extra":"gone after save"})"));
    ASSERT_TRUE(write_settings_file(path, AppSettings{true, true, true}));
    EXPECT_EQ(slurp(path), encode_file(AppSettings{true, true, true}));
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

TEST(WriteSettingsFile, FailsWithTheSystemTextAndLosesNothing) {
    test::TempDir dir;
    struct Case {
        const char* name;
        fs::path path;
        std::string display;
    };
    const fs::path as_dir = dir / "a" / "settings.json";
    fs::create_directories(as_dir);
    ASSERT_TRUE(platform::write_file(as_dir / "keep", "kept"));
    const fs::path fifo_dir = dir / "b";
    fs::create_directories(fifo_dir);
    ASSERT_EQ(::mkfifo((fifo_dir / "settings.json").c_str(), 0600), 0);

    // Each error displays as "IO error: " followed by the system's message. The FIFO case expects
    // the ENXIO text, which POSIX gives when a FIFO with no reader is opened for writing without
    // blocking.
    const std::vector<Case> cases{
        {"settings.json is a directory", as_dir, "IO error: Is a directory"},
        {"directory missing", dir / "missing" / "settings.json", "IO error: No such file or directory"},
        {"settings.json is a FIFO without a reader", fifo_dir / "settings.json", "IO error: No such device or address"},
    };
    for (const auto& c : cases) {
        auto r = write_settings_file(c.path, all_false);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().kind, AppError::Kind::Io) << c.name;
        EXPECT_EQ(r.error().display(), c.display) << c.name;
    }
    // The directory that stands at the settings path keeps its contents.
    EXPECT_EQ(slurp(as_dir / "keep"), "kept");
    EXPECT_TRUE(fs::is_fifo(fifo_dir / "settings.json"));
    // The save does not create a missing parent directory.
    EXPECT_FALSE(fs::exists(dir / "missing"));
    // Nothing but what was there before: no temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a"), fs::directory_iterator{}), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(fifo_dir), fs::directory_iterator{}), 1);
}

// Root writes through any permission bits, so the read-only case runs as an
// unprivileged user when the tests run as root.
template <typename F>
std::string as_unprivileged_user(F body) {
    // A non-root user is already subject to the permission bits, so the body runs in this process.
    if (::geteuid() != 0) return body();
    int fds[2];
    if (::pipe(fds) != 0) return "<pipe failed>";
    // The child runs the body and reports its outcome as bytes through the pipe. The parent
    // collects those bytes as the returned string.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The group is dropped before the user, because once setuid has given up root the process
        // may no longer change its group.
        std::string out = (::setgid(65534) == 0 && ::setuid(65534) == 0) ? body() : "<could not drop privileges>";
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    // The loop ends at end of file. That arrives only after the child exits, because the parent
    // has already closed its own write end.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

TEST(WriteSettingsFile, AReadOnlySettingsFileRefusesTheSave) {
    // A directory anyone may write into, so that only the file's own bits
    // stand in the way: a rename alone would succeed here.
    std::string templ = (fs::temp_directory_path() / "kestrow-readonly-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX inside templ's own buffer, so templ holds the created
    // directory's name afterwards.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const fs::path dir = templ;
    // perms::all is mode 0777, so the unprivileged child could create and rename files in this
    // directory.
    fs::permissions(dir, fs::perms::all);
    const fs::path path = dir / "settings.json";
    const std::string old = encode_file(AppSettings{true, true, true});
    ASSERT_TRUE(platform::write_file(path, old));
    // Mode 0444 leaves the file readable by everyone but writable by no one, including its owner.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    const std::string outcome = as_unprivileged_user([&] {
        auto r = write_settings_file(path, all_false);
        // Success maps to "saved", a text that cannot equal the expected error display.
        return r ? std::string("saved") : r.error().display();
    });
    EXPECT_EQ(outcome, "IO error: Permission denied");
    EXPECT_EQ(slurp(path), old);
    // A single entry shows that no temporary file was left next to the protected one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
    // The directory came from mkdtemp rather than TempDir, so the test removes it itself.
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kc::settings
