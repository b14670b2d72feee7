#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin {

class TaskPool;

// What a native command answers: a JSON value, raw bytes, or a rejection text.
struct Answer {
    enum class Kind { Json, Bytes, Error };
    Kind kind = Kind::Json;
    nlohmann::json value;           // Kind::Json (null when the command has no value)
    std::vector<std::uint8_t> bytes;  // Kind::Bytes
    std::string error;              // Kind::Error
    // Kind::Json answers whose key order is part of the contract carry their exact
    // text here; value holds the same data (with sorted keys) for in-process readers.
    std::string text;

    static Answer json(nlohmann::json v = nullptr);
    static Answer ordered(const nlohmann::ordered_json& v);
    static Answer raw(std::vector<std::uint8_t> b);
    static Answer fail(std::string text);
};

// One call as the bridge delivers it.
struct Invocation {
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    std::string windowLabel;  // label of the calling window
    // The arguments as the page sent them, when known: a parsed object keeps only one
    // of two equal keys, and some commands must refuse repeated keys.
    std::string argsText = {};
};

// Called exactly once per call, possibly from a pool thread.
using Responder = std::function<void(Answer)>;

enum class Runs { AtOnce, Task };

using CommandBody = std::function<Answer(const Invocation&)>;

// The table of native commands. Names match byte for byte; an unknown name is
// rejected with "Command <name> not found".
class CommandTable {
public:
    explicit CommandTable(TaskPool& pool);

    void add(std::string name, Runs runs, CommandBody body);
    bool has(const std::string& name) const;
    // Registered names in ascending byte order.
    std::vector<std::string> names() const;
    // How the command runs; nothing for an unknown name.
    std::optional<Runs> runs(const std::string& name) const;

    // Must be called on the thread that serves "at once" commands (the GUI thread).
    // Task commands are decoded and run on the pool; an exception from a body (or an
    // argument that fails to decode) becomes a rejection, and respond is called
    // exactly once in every case.
    void dispatch(Invocation call, Responder respond) const;

private:
    struct Entry {
        Runs runs;
        CommandBody body;
    };
    TaskPool& pool_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace tavrin
