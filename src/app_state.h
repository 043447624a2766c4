// The one record of shared state, created by the setup hook and never torn down.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "daemon/manager.h"
#include "platform/async_mutex.h"
#include "settings/app_settings.h"
#include "settings/autostart.h"

namespace kc {

struct AppState {
    std::filesystem::path settings_path;
    std::shared_ptr<platform::AsyncMutex<daemon::DaemonManager>> daemon;
    std::shared_ptr<platform::AsyncMutex<settings::AppSettings>> user_settings;
    std::shared_ptr<platform::AsyncMutex<std::optional<settings::AutoLaunch>>> autostart;
};

}  // namespace kc
