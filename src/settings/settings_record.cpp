#include "settings/settings_record.h"

#include <set>

namespace kc::settings {

using nlohmann::json;

namespace {

constexpr std::string_view key_auto_start = "auto_start_daemon";
constexpr std::string_view key_auto_launch = "auto_launch_os";
constexpr std::string_view key_allow_extension = "allow_kestrow_extension";

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// The three values as they are found; absent until their key is seen.
struct Found {
    std::optional<bool> auto_start;
    std::optional<bool> auto_launch;
    std::optional<bool> allow_extension;

    std::optional<bool>* slot_for(std::string_view key) {
        if (key == key_auto_start) return &auto_start;
        if (key == key_auto_launch) return &auto_launch;
        if (key == key_allow_extension) return &allow_extension;
        return nullptr;
    }
};

std::string backticked(std::string_view key) { return "`" + std::string(key) + "`"; }

std::optional<AppSettings> complete(const Found& found, std::string& why) {
    if (!found.auto_start) {
        why = "missing field " + backticked(key_auto_start);
        return std::nullopt;
    }
    if (!found.auto_launch) {
        why = "missing field " + backticked(key_auto_launch);
        return std::nullopt;
    }
    return AppSettings{*found.auto_start, *found.auto_launch, found.allow_extension.value_or(true)};
}

std::string invalid_type(std::string_view key, std::string_view kind) {
    return "invalid type for " + backticked(key) + ": " + std::string(kind) + ", expected a boolean";
}

// Reads the parser's events instead of building a document, because a
// document keeps only the last of two equal keys and the rules say a key twice
// is an error. Only the top-level object's own keys matter; whatever an
// unknown key holds is skipped, within the nesting bound.
class StrictReader final : public nlohmann::json_sax<json> {
public:
    explicit StrictReader(std::string& why) : why_(why) {}

    const Found& found() const { return found_; }

    bool null() override { return scalar("null", std::nullopt); }
    bool boolean(bool v) override { return scalar("boolean", v); }
    bool number_integer(number_integer_t) override { return scalar("number", std::nullopt); }
    bool number_unsigned(number_unsigned_t) override { return scalar("number", std::nullopt); }
    bool number_float(number_float_t, const string_t&) override { return scalar("number", std::nullopt); }
    bool string(string_t&) override { return scalar("string", std::nullopt); }
    bool binary(binary_t&) override { return scalar("binary data", std::nullopt); }

    bool start_object(std::size_t) override { return open("object"); }
    bool start_array(std::size_t) override { return open("array"); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        if (depth_ != 1) return true;
        if (!seen_.insert(k).second) return fail("duplicate field " + backticked(k));
        current_key_ = k;
        current_slot_ = found_.slot_for(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        return fail(std::string("not valid JSON: ") + ex.what());
    }

private:
    bool fail(std::string why) {
        why_ = std::move(why);
        return false;
    }

    bool scalar(std::string_view kind, std::optional<bool> value) {
        if (depth_ == 0) return fail("expected a settings object, found " + std::string(kind));
        if (depth_ == 1 && current_slot_ != nullptr) {
            if (!value) return fail(invalid_type(current_key_, kind));
            *current_slot_ = *value;
        }
        return true;
    }

    bool open(std::string_view kind) {
        if (depth_ == 0 && kind != "object") return fail("expected a settings object, found " + std::string(kind));
        if (depth_ == 1 && current_slot_ != nullptr) return fail(invalid_type(current_key_, kind));
        if (++depth_ > max_settings_nesting)
            return fail("nested deeper than " + std::to_string(max_settings_nesting) + " levels");
        return true;
    }

    bool close() {
        --depth_;
        return true;
    }

    std::string& why_;
    Found found_;
    std::set<std::string> seen_;
    std::string current_key_;
    std::optional<bool>* current_slot_ = nullptr;
    int depth_ = 0;
};

std::string_view kind_of(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean";
        case json::value_t::string: return "string";
        case json::value_t::array: return "array";
        case json::value_t::object: return "object";
        case json::value_t::binary: return "binary data";
        case json::value_t::discarded: return "nothing";
        default: return "number";
    }
}

}  // namespace

std::optional<AppSettings> parse_settings_text(std::string_view text, std::string& why) {
    // The JSON reader would skip a byte-order mark silently; the file is
    // UTF-8 without one, and anything but whitespace before the object fails.
    if (text.starts_with(byte_order_mark)) {
        why = "a byte-order mark precedes the settings object";
        return std::nullopt;
    }
    // The reader takes a NUL byte for the end of the input and would accept
    // whatever follows it. JSON has no place for a raw NUL anywhere.
    if (text.find('\0') != std::string_view::npos) {
        why = "a NUL byte in the settings text";
        return std::nullopt;
    }
    // Invalid UTF-8 needs no pass of its own: outside strings every byte
    // above 0x7F is a syntax error, and inside strings the reader checks each
    // sequence.
    StrictReader reader(why);
    if (!json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, /*strict=*/true))
        return std::nullopt;
    return complete(reader.found(), why);
}

std::optional<AppSettings> settings_from_json(const json& value, std::string& why) {
    if (!value.is_object()) {
        why = "expected a settings object, found " + std::string(kind_of(value));
        return std::nullopt;
    }
    Found found;
    for (std::string_view key : {key_auto_start, key_auto_launch, key_allow_extension}) {
        auto it = value.find(key);
        if (it == value.end()) continue;
        if (!it->is_boolean()) {
            why = invalid_type(key, kind_of(*it));
            return std::nullopt;
        }
        *found.slot_for(key) = it->get<bool>();
    }
    return complete(found, why);
}

nlohmann::ordered_json to_json(const AppSettings& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j[std::string(key_auto_start)] = s.auto_start_daemon;
    j[std::string(key_auto_launch)] = s.auto_launch_os;
    j[std::string(key_allow_extension)] = s.allow_kestrow_extension;
    return j;
}

std::string encode_compact(const AppSettings& s) { return to_json(s).dump(); }

std::string encode_file(const AppSettings& s) { return to_json(s).dump(2); }

}  // namespace kc::settings
