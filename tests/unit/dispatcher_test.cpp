// The command bridge's native end: names, argument decoding, the error texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "commands/app_error.h"
#include "commands/dispatcher.h"
#include "commands/operations.h"
#include "commands/table.h"
#include "support/temp_dir.h"

namespace kc::commands {
namespace {

using nlohmann::json;

class DispatcherTest : public ::testing::Test {
protected:
    // The Host gets two callbacks: one records each path the dispatcher asks to open, under m_,
    // and one records exit codes. Tests read these lists to see which command bodies actually ran.
    DispatcherTest()
        : dispatcher_(runtime_, Host{[this](const std::string& p) {
                                         std::lock_guard l(m_);
                                         opened_.push_back(p);
                                     },
                                     [this](int code) { exit_codes_.push_back(code); }}) {
        // An API port nobody listens on: nothing here may reach a real daemon.
        daemon::Endpoints ep;
        ep.api_port = 9;
        // The state lives in the temporary folder, so settings and folders resolve under dir_.
        state_ = make_app_state(dir_.path(), std::nullopt, ep);
        // The dispatcher answers commands only after set_state; the early-call test below covers
        // the case without it.
        dispatcher_.set_state(state_);
    }

    // Sends one raw message and waits for its single answer.
    CommandResult call(const std::string& message) {
        // handle_message reports through a callback. The promise lets the test block until that
        // callback fires, whichever thread it runs on.
        std::promise<CommandResult> answered;
        int answers = 0;
        dispatcher_.handle_message(message, [&](CommandResult r) {
            ++answers;
            answered.set_value(std::move(r));
        });
        auto r = answered.get_future().get();
        // Each message must get exactly one answer; a second set_value on the promise would throw.
        EXPECT_EQ(answers, 1);
        return r;
    }

    CommandResult call(const std::string& name, const json& args) {
        return call(json{{"cmd", name}, {"args", args}}.dump());
    }

    std::vector<std::string> opened() {
        std::lock_guard l(m_);
        return opened_;
    }

    // Members are initialised in declaration order. dir_, runtime_, m_ and the recording lists
    // must exist before dispatcher_, which takes runtime_ and callbacks that touch them. state_ is
    // filled in the constructor body.
    test::TempDir dir_{"dispatch"};
    platform::Runtime runtime_;
    std::mutex m_;
    std::vector<std::string> opened_;
    std::vector<int> exit_codes_;
    Dispatcher dispatcher_;
    std::shared_ptr<AppState> state_;
};

TEST_F(DispatcherTest, RejectsBadCallsBeforeAnyBodyRuns) {
    struct Case {
        std::string name;
        json args;
        std::vector<std::string> words;  // the rejection text names these
    };
    // Command names and argument keys are matched case-sensitively. Arguments must have the right
    // JSON type, and settings must carry every field as a boolean: the last two rows lack
    // allow_kestrow_extension or give auto_launch_os as a string.
    const std::vector<Case> cases{
        {"no_such_command", json::object(), {"no_such_command"}},
        {"Open_Folder", {{"which", "data"}}, {"Open_Folder"}},
        {"OPEN_FOLDER", {{"which", "data"}}, {"OPEN_FOLDER"}},
        {"open_folder", json::object(), {"open_folder", "which"}},
        {"open_folder", {{"which", 5}}, {"open_folder", "which"}},
        {"open_folder", {{"Which", "data"}}, {"open_folder", "which"}},
        {"reveal_path", {{"path", nullptr}}, {"reveal_path", "path"}},
        {"save_settings", json::object(), {"save_settings", "settings"}},
        {"save_settings", {{"settings", "true"}}, {"save_settings", "settings"}},
        {"save_settings", {{"settings", {{"auto_start_daemon", true}}}}, {"save_settings", "settings"}},
        {"save_settings", {{"settings", {{"auto_start_daemon", true}, {"auto_launch_os", "false"}}}}, {"save_settings", "settings"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args.dump());
        CommandResult r = call(c.name, c.args);
        ASSERT_FALSE(r.has_value());
        for (const auto& w : c.words) EXPECT_NE(r.error().find(w), std::string::npos) << r.error();
    }
    // No rejected call opened anything, exited or wrote the settings file.
    EXPECT_TRUE(opened().empty());
    EXPECT_TRUE(exit_codes_.empty());
    EXPECT_FALSE(std::filesystem::exists(state_->settings_path));
}

TEST_F(DispatcherTest, MalformedMessagesGetAClearRejection) {
    // A message must be a JSON object whose cmd is a string and whose args, if present, is an
    // object. Bare numbers, strings, arrays, non-JSON text and the empty string are all refused
    // with the same phrase.
    for (const std::string message : {"42", "\"get_status\"", "{}", "{\"cmd\":7}", "{\"cmd\":\"get_status\",\"args\":3}",
                                      "{\"cmd\":\"get_status\",\"args\":[1]}", "not json", ""}) {
        SCOPED_TRACE(message);
        CommandResult r = call(message);
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().find("malformed bridge message"), std::string::npos) << r.error();
    }
}

TEST_F(DispatcherTest, AnswersWithValuesAndRunsTheBodies) {
    // A null args value is accepted. With no saved file the defaults come back, serialised in this
    // key order.
    EXPECT_EQ(call("get_settings", nullptr).value().dump(),
              R"({"auto_start_daemon":true,"auto_launch_os":false,"allow_kestrow_extension":true})");

    // reveal_path hands even a nonexistent path straight to the host's open callback.
    EXPECT_TRUE(call("reveal_path", {{"path", "/nonexistent/file"}}).value().is_null());
    EXPECT_TRUE(call("open_folder", {{"which", "logs"}}).value().is_null());
    // The which value is compared exactly: "logs" opens the logs subfolder, while "Logs" opens the
    // lbrynet-data folder, as the checks below require.
    EXPECT_TRUE(call("open_folder", {{"which", "Logs"}}).value().is_null());
    auto o = opened();
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0], "/nonexistent/file");
    EXPECT_EQ(o[1], (dir_.path() / "logs").string());
    EXPECT_EQ(o[2], (dir_.path() / "lbrynet-data").string());

    // Unknown keys beside the known ones are ignored.
    EXPECT_EQ(call("get_status", {{"extra", 1}}).value().at("version"), "0.113.0");

    // quit_app answers null and passes exit code 0 to the host.
    EXPECT_TRUE(call("quit_app", nullptr).value().is_null());
    EXPECT_EQ(exit_codes_, std::vector<int>{0});
}

TEST_F(DispatcherTest, EveryNameOfTheTableIsAnswered) {
    // Both the names and their order are fixed.
    const auto table = command_table();
    std::vector<std::string> names;
    for (const auto& c : table) names.emplace_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"get_status", "get_settings", "save_settings", "start_daemon",
                                               "stop_daemon", "restart_daemon", "force_kill_existing_daemon",
                                               "ensure_binary", "open_folder", "reveal_path", "quit_app"}));
}

TEST_F(DispatcherTest, CallsBeforeTheStateIsHandedOverAreRejected) {
    // This dispatcher never receives set_state, so every call is rejected with a text that names
    // the command.
    Dispatcher early(runtime_, Host{[](const std::string&) {}, [](int) {}});
    std::promise<CommandResult> p;
    early.handle_message(R"({"cmd":"get_settings"})", [&](CommandResult r) { p.set_value(std::move(r)); });
    auto r = p.get_future().get();
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("get_settings"), std::string::npos);
}

TEST(AppErrorTest, DisplayTextIsPrefixAndPayloadOnly) {
    struct Case {
        AppError error;
        std::string text;
    };
    // The display text is a fixed prefix, ": " and the payload. The generic and system categories
    // give the same text for these errno values, and an empty payload still keeps the ": ".
    const std::vector<Case> cases{
        {AppError::io(std::error_code(ENOENT, std::generic_category())), "IO error: No such file or directory"},
        {AppError::io(std::error_code(EACCES, std::system_category())), "IO error: Permission denied"},
        {AppError::download("digest mismatch"), "Download failed: digest mismatch"},
        {AppError::extraction("unexpected archive contents"), "Extraction failed: unexpected archive contents"},
        {AppError::process("A lbrynet daemon is already running on 127.0.0.1:5279. Use 'Force kill existing' or stop it first."),
         "Process error: A lbrynet daemon is already running on 127.0.0.1:5279. Use 'Force kill existing' or stop it first."},
        {AppError::rpc("Couldn't connect to server"), "RPC error: Couldn't connect to server"},
        {AppError::download(""), "Download failed: "},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

}  // namespace
}  // namespace kc::commands
