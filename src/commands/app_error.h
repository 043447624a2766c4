// The one error type of every command that can fail. The page only ever sees
// its display text.
#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace kc {

struct AppError {
    enum class Kind { Io, Download, Extraction, Process, Rpc };

    Kind kind;
    std::string message;  // the payload's own text, without the prefix

    static AppError io(std::error_code ec);
    static AppError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static AppError download(std::string text) { return {Kind::Download, std::move(text)}; }
    static AppError extraction(std::string text) { return {Kind::Extraction, std::move(text)}; }
    static AppError process(std::string text) { return {Kind::Process, std::move(text)}; }
    static AppError rpc(std::string text) { return {Kind::Rpc, std::move(text)}; }

    // Prefix and payload, nothing before or after.
    std::string display() const;

    friend bool operator==(const AppError&, const AppError&) = default;
};

template <typename T = void>
using Result = std::expected<T, AppError>;

// The operating system's description of an error number, as strerror words it.
std::string os_error_text(int errnum);

}  // namespace kc
