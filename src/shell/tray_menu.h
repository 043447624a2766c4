// The tray icon's menu and what its entries do. The handler runs on the UI
// thread and never waits: work that needs a lock becomes a runtime task.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app_state.h"
#include "platform/runtime.h"
#include "shell/windows.h"

namespace kc::shell {

// Builds the tray; the error is fatal for the caller.
std::expected<void, std::string> build_tray_menu(platform::Runtime& runtime, std::shared_ptr<AppState> state,
                                                 Windows& windows, std::function<void(int)> exit);

}  // namespace kc::shell
