#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/commands.h"
#include "shell/core/result.h"

namespace tavrin {

// A call whose arguments could not be decoded. Its text is the whole rejection:
// "invalid args `<key>` for command `<cmd>`: <reader message>".
class ArgError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Strict readers of one JSON value. Each answers the value or the reader message
// (for instance "invalid type: found float 1.5, expected u32").
namespace read {
Result<std::string> text(const nlohmann::json& v);
Result<bool> boolean(const nlohmann::json& v);
Result<std::uint32_t> u32(const nlohmann::json& v);
Result<std::uint64_t> u64(const nlohmann::json& v);
Result<std::int64_t> i64(const nlohmann::json& v);
Result<double> number(const nlohmann::json& v);
Result<std::vector<std::uint8_t>> bytes(const nlohmann::json& v);
}  // namespace read

// How a command argument of type T is read. Specialised for the supported types;
// std::optional<T> accepts null or an absent key as nothing.
template <class T>
struct ArgReader;

template <> struct ArgReader<std::string> { static Result<std::string> read(const nlohmann::json& v) { return read::text(v); } };
template <> struct ArgReader<bool> { static Result<bool> read(const nlohmann::json& v) { return read::boolean(v); } };
template <> struct ArgReader<std::uint32_t> { static Result<std::uint32_t> read(const nlohmann::json& v) { return read::u32(v); } };
template <> struct ArgReader<std::uint64_t> { static Result<std::uint64_t> read(const nlohmann::json& v) { return read::u64(v); } };
template <> struct ArgReader<std::int64_t> { static Result<std::int64_t> read(const nlohmann::json& v) { return read::i64(v); } };
template <> struct ArgReader<double> { static Result<double> read(const nlohmann::json& v) { return read::number(v); } };
template <> struct ArgReader<std::vector<std::uint8_t>> { static Result<std::vector<std::uint8_t>> read(const nlohmann::json& v) { return read::bytes(v); } };
// Any JSON value, passed on as it is (the body validates it).
template <> struct ArgReader<nlohmann::json> { static Result<nlohmann::json> read(const nlohmann::json& v) { return v; } };

std::string arg_error_text(std::string_view key, std::string_view command, std::string_view message);

namespace detail {
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

// Decodes argument key of call as T, or throws ArgError. A missing key is an error
// unless T is std::optional.
template <class T>
T decode_arg(const Invocation& call, std::string_view key) {
    const nlohmann::json* found = nullptr;
    if (call.args.is_object()) {
        auto it = call.args.find(std::string(key));
        if (it != call.args.end()) found = &*it;
    }
    if constexpr (detail::IsOptional<T>::value) {
        using Inner = typename T::value_type;
        if (found == nullptr || found->is_null()) return std::nullopt;
        auto r = ArgReader<Inner>::read(*found);
        if (!r) throw ArgError(arg_error_text(key, call.command, r.error()));
        return std::move(r).value();
    } else {
        if (found == nullptr)
            throw ArgError(arg_error_text(key, call.command, "missing required key"));
        auto r = ArgReader<T>::read(*found);
        if (!r) throw ArgError(arg_error_text(key, call.command, r.error()));
        return std::move(r).value();
    }
}

// Wraps a body taking decoded arguments into a CommandBody. The keys are decoded in
// the order given; the first failure rejects the call and fn never runs.
//   with_args<std::string>({"mode"}, [](const Invocation&, std::string mode) { ... })
template <class... A, class F>
CommandBody with_args(std::array<std::string_view, sizeof...(A)> keys, F fn) {
    return [keys, fn = std::move(fn)](const Invocation& call) -> Answer {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            // Braced initialisation evaluates left to right: keys decode in order.
            std::tuple<A...> values{decode_arg<A>(call, keys[I])...};
            return fn(call, std::move(std::get<I>(values))...);
        }(std::index_sequence_for<A...>{});
    };
}

}  // namespace tavrin
