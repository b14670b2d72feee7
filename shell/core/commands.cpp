#include "shell/core/commands.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "shell/core/args.h"
#include "shell/core/task_pool.h"

namespace tavrin {

Answer Answer::json(nlohmann::json v) {
    Answer a;
    a.kind = Kind::Json;
    a.value = std::move(v);
    return a;
}

Answer Answer::ordered(const nlohmann::ordered_json& v) {
    // Texts that are not valid UTF-8 (a path with a stray byte) become U+FFFD in
    // both forms: a strict dump would throw after the command has done its work.
    std::string text = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    Answer a = json(nlohmann::json::parse(text));
    a.text = std::move(text);
    return a;
}

Answer Answer::raw(std::vector<std::uint8_t> b) {
    Answer a;
    a.kind = Kind::Bytes;
    a.bytes = std::move(b);
    return a;
}

Answer Answer::fail(std::string text) {
    Answer a;
    a.kind = Kind::Error;
    a.error = std::move(text);
    return a;
}

namespace {

// Runs a body and turns every way it can end into exactly one answer.
Answer run_body(const CommandBody& body, const Invocation& call) noexcept {
    try {
        return body(call);
    } catch (const ArgError& e) {
        return Answer::fail(e.what());
    } catch (const std::exception& e) {
        return Answer::fail("command `" + call.command + "` failed: " + e.what());
    } catch (...) {
        return Answer::fail("command `" + call.command + "` failed");
    }
}

}  // namespace

CommandTable::CommandTable(TaskPool& pool) : pool_(pool) {}

void CommandTable::add(std::string name, Runs runs, CommandBody body) {
    entries_.insert_or_assign(std::move(name), Entry{runs, std::move(body)});
}

bool CommandTable::has(const std::string& name) const { return entries_.count(name) != 0; }

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [name, entry] : entries_) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<Runs> CommandTable::runs(const std::string& name) const {
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    return it->second.runs;
}

void CommandTable::dispatch(Invocation call, Responder respond) const {
    auto it = entries_.find(call.command);
    if (it == entries_.end()) {
        if (respond) respond(Answer::fail("Command " + call.command + " not found"));
        return;
    }
    const Entry& entry = it->second;
    if (entry.runs == Runs::AtOnce) {
        Answer answer = run_body(entry.body, call);
        if (respond) respond(std::move(answer));
        return;
    }
    // The task and the fall-back below share one responder; whichever runs first
    // answers, so the call is answered once even if the pool refuses the task.
    auto shared = std::make_shared<Responder>(std::move(respond));
    const std::string command = call.command;
    const bool queued = pool_.submit([body = entry.body, call = std::move(call), shared] {
        Answer answer = run_body(body, call);
        Responder r = std::exchange(*shared, nullptr);
        if (r) r(std::move(answer));
    });
    if (!queued) {
        Responder r = std::exchange(*shared, nullptr);
        if (r) r(Answer::fail("command `" + command + "` not run: the application is shutting down"));
    }
}

}  // namespace tavrin
