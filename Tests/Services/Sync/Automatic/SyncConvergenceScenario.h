#pragma once

// Three computers of one account, each a process of the sync computer driver with its own data folder and
// keyring, one clock right, one two hours ahead and one two hours behind, sharing one project of the real Cloud
// Firestore emulator behind the Date relay (whose Date header is set to the real time before every round, so
// the server's times stay real). A seeded series of steps, each either an edit on one computer (hosts, groups,
// saved passwords, snippets, bookmarks, a finished connection) or a whole round on one, in random order; one
// round is ended with SIGKILL just as its first commit goes out (the commit still reaches the emulator, its
// reply nobody reads) and the computer, started again, runs the round once more. Every round's outcomes and
// afterwards the computer's library are checked against the model of the rules (SyncConvergenceModel.h); when
// the steps are done each computer runs two rounds, after which the three libraries equal each other and the
// model (copies under review being each computer's own); the user then keeps every copy and two rounds more
// make the three identical, copies included.
//
// `run` returns what went wrong first, or nothing. Shared by the convergence test and its longer benchmark.

#include "Services/Sync/Automatic/SyncConvergenceModel.h"
#include "Services/Sync/Setup/SyncComputerProcess.h"
#include "peers/FirestoreDateRelay.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace SyncConvergence {

struct ScenarioSettings {
    std::uint32_t seed = 1;
    // Edits and rounds before the closing rounds.
    std::size_t steps = 40;
    // The step whose round is killed.
    std::size_t killAt = 20;
};

struct ScenarioTally {
    std::size_t rounds = 0;
    std::size_t edits = 0;
    // Rounds that stopped at recent changes until the user's confirmation.
    std::size_t confirmations = 0;
    // Conflict copies of snippets and bookmarks the user kept at the end.
    std::size_t copiesKept = 0;
};

class Scenario {
public:
    // `refreshToken` signs a computer in as the account's one subject at the Auth emulator.
    Scenario(TwoComputerTesting::CloudEndpoints cloud, TestPeers::FirestoreDateRelay& relay,
             std::function<std::optional<std::string>()> refreshToken)
        : cloud_(std::move(cloud)), relay_(relay), refreshToken_(std::move(refreshToken))
    {
    }

    // Ends the three drivers; a driver that did not end cleanly (a sanitizer's report, say) is a failure.
    std::optional<std::string> finish()
    {
        std::optional<std::string> failure;
        for (std::size_t index = 0; index < computers_.size(); ++index) {
            if (computers_[index] && computers_[index]->finish() != 0 && !failure) {
                failure = names[index] + std::string(" did not end cleanly");
            }
        }
        return failure;
    }

    std::optional<std::string> run(const ScenarioSettings& settings)
    {
        settings_ = settings;
        random_.seed(settings.seed);
        try {
            start();
            for (step_ = 0; step_ < settings.steps; ++step_) {
                if (step_ == settings.killAt) {
                    killDuringARound(pick(3));
                } else if (pick(100) < 30) {
                    round(pick(3));
                } else {
                    edit(pick(3));
                }
            }
            close();
        } catch (const Failed& failed) {
            // What led there: the commands of the last steps.
            std::string steps;
            for (std::size_t line = trace_.size() > 60 ? trace_.size() - 60 : 0; line < trace_.size(); ++line) {
                steps += "\n  " + trace_[line];
            }
            return "seed " + std::to_string(settings.seed) + ", step " + std::to_string(step_) + ": " + failed.what
                + "\nthe last commands:" + steps;
        }
        return std::nullopt;
    }

    const ScenarioTally& tally() const { return tally_; }

private:
    static constexpr std::array<const char*, 3> names{"A", "B (two hours ahead)", "C (two hours behind)"};
    static constexpr std::array<int, 3> clockOffsets{0, 7'200, -7'200};
    static constexpr const char* passphrase = "three computers, one vault";

    struct Failed {
        std::string what;
    };

    [[noreturn]] void fail(std::size_t index, const std::string& what) const
    {
        throw Failed{std::string(names.at(index)) + ": " + what};
    }

    std::size_t pick(std::size_t count) { return static_cast<std::size_t>(random_() % count); }

    nlohmann::json call(std::size_t index, const nlohmann::json& command)
    {
        const std::string op = command.value("op", "");
        if (op != "inventory" && op != "partitions" && op != "connectionLog" && op != "password") {
            nlohmann::json shown = command;
            shown.erase("refreshToken");
            trace_.push_back(std::to_string(step_) + " " + names[index][0] + " " + shown.dump());
        }
        nlohmann::json answer = computers_[index]->call(command);
        if (answer.contains("error")) fail(index, command.dump() + " answered " + answer.dump());
        return answer;
    }

    void signIn(std::size_t index)
    {
        const std::optional<std::string> token = refreshToken_();
        if (!token) fail(index, "the Auth emulator refused the sign-in");
        call(index, {{"op", "signIn"}, {"refreshToken", *token}});
    }

    void start()
    {
        for (std::size_t index = 0; index < computers_.size(); ++index) {
            computers_[index] = std::make_unique<TwoComputerTesting::SyncComputerProcess>();
            std::string failure;
            if (!computers_[index]->start(names[index], cloud_, failure,
                                          {"--clock-offset", QString::number(clockOffsets[index])})) {
                fail(index, failure);
            }
            signIn(index);
        }
        // A makes the vault; B and C restore it with the same passphrase.
        for (std::size_t index = 0; index < computers_.size(); ++index) {
            call(index, {{"op", "reset"}});
            const nlohmann::json prepared = call(index, {{"op", "prepare"}});
            if (prepared["state"]["mode"] != (index == 0 ? "create" : "restore")) {
                fail(index, "the check found " + prepared.dump());
            }
            call(index, {{"op", "activate"}, {"passphrase", passphrase}});
            const nlohmann::json activated = call(index, {{"op", "wait"}});
            if (activated["state"]["kind"] != "completed") fail(index, "the activation ended " + activated.dump());
        }
        for (std::size_t index = 0; index < computers_.size(); ++index) round(index);
    }

    // ---- Edits, each made on the computer and in the model alike.

    // A choice among the model's values of one computer, by the order of their identifiers.
    template <typename Map, typename Keep>
    std::optional<std::string> chooseKey(const Map& values, Keep keep)
    {
        std::vector<std::string> keys;
        for (const auto& [key, value] : values) {
            if (keep(value)) keys.push_back(key);
        }
        return choose(keys);
    }

    // Mostly one of the first few, which the computers then change at the same time now and then: conflicts.
    template <typename Value>
    std::optional<Value> choose(const std::vector<Value>& values)
    {
        if (values.empty()) return std::nullopt;
        const std::size_t few = std::min<std::size_t>(values.size(), 3);
        return values[pick(10) < 7 ? pick(few) : pick(values.size())];
    }

    std::optional<std::size_t> chooseEntry(const std::vector<ItemEntry>& entries)
    {
        std::vector<std::size_t> live;
        for (std::size_t index = 0; index < entries.size(); ++index) {
            if (entries[index].value && !entries[index].review) live.push_back(index);
        }
        return choose(live);
    }

    // The date the computer's host store gave the value the edit saved (a save dates a host by the clock, a
    // password saved with its host included): part of the value that sync carries.
    void takeDate(std::size_t index, const std::string& id)
    {
        const auto values = library_(index).values;
        const auto found = values.find(id);
        if (found == values.end()) fail(index, "the edited " + id + " is not in the library");
        model_.computer(index).library[id].date = found->second.date;
    }

    std::string mark() const { return std::to_string(settings_.seed) + "-" + std::to_string(step_); }

    void edit(std::size_t index)
    {
        ++tally_.edits;
        ComputerModel& model = model_.computer(index);
        const auto isHost = [](const LibraryValue& value) { return !value.group; };
        const auto isGroup = [](const LibraryValue& value) { return value.group; };
        const std::string tag = mark();
        switch (pick(14)) {
        case 0:
        case 1:
            if (auto id = chooseKey(model.library, isHost)) {
                call(index, {{"op", "editHost"}, {"id", *id}, {"notes", "notes " + tag}});
                model.library[*id].notes = "notes " + tag;
                takeDate(index, *id);
                return;
            }
            [[fallthrough]];
        case 2: {
            const std::string made = call(index, {{"op", "newHost"}, {"name", "host " + tag}})["id"];
            model.library[made] = {false, "host " + tag, "", ""};
            takeDate(index, made);
            return;
        }
        case 3:
            if (auto id = chooseKey(model.library, isHost)) {
                call(index, {{"op", "deleteHost"}, {"id", *id}});
                model.library.erase(*id);
                model.passwords.erase(*id);
                return;
            }
            return;
        case 4:
        case 5:
            if (auto id = chooseKey(model.library, isHost)) {
                call(index, {{"op", "setPassword"}, {"id", *id}, {"password", "secret " + tag}});
                model.passwords[*id] = "secret " + tag;
                takeDate(index, *id);
            }
            return;
        case 6: {
            const std::string made = call(index, {{"op", "newGroup"}, {"name", "group " + tag}})["id"];
            model.library[made] = {true, "group " + tag, "", ""};
            takeDate(index, made);
            return;
        }
        case 7:
            if (auto id = chooseKey(model.library, isGroup)) {
                if (pick(3) == 0) {
                    call(index, {{"op", "deleteGroup"}, {"id", *id}});
                    model.library.erase(*id);
                } else {
                    call(index, {{"op", "renameGroup"}, {"id", *id}, {"name", "group " + tag}});
                    model.library[*id].name = "group " + tag;
                    takeDate(index, *id);
                }
            }
            return;
        case 8:
        case 9:
            editItem(index, model.snippets, ItemKind::snippet, tag);
            return;
        case 10:
        case 11:
            editItem(index, model.bookmarks, ItemKind::bookmark, tag);
            return;
        default: {
            const std::string made = call(index, {{"op", "logConnection"}, {"host", "host " + tag}})["id"];
            model.logs.insert(made);
            return;
        }
        }
    }

    void editItem(std::size_t index, std::vector<ItemEntry>& entries, ItemKind kind, const std::string& tag)
    {
        const bool snippet = kind == ItemKind::snippet;
        // Every bookmark names a folder of its own.
        const Item value{(snippet ? "snippet " : "bookmark ") + tag, snippet ? "echo " + tag : "/srv/folder-" + tag};
        const nlohmann::json fields = snippet ? nlohmann::json{{"title", value.title}, {"command", value.content}}
                                              : nlohmann::json{{"title", value.title}, {"path", value.content}};
        const std::optional<std::size_t> chosen = chooseEntry(entries);
        const std::size_t choice = pick(4);
        if (!chosen || choice == 0) {
            nlohmann::json command = fields;
            command["op"] = snippet ? "saveSnippet" : "saveBookmark";
            const std::string made = call(index, command)["id"];
            originals_.insert(made);
            entries.push_back({made, value, std::nullopt, 0, false});
        } else if (choice == 1) {
            call(index, {{"op", snippet ? "deleteSnippet" : "deleteBookmark"}, {"id", entries[*chosen].id}});
            entries[*chosen].value.reset();
        } else {
            nlohmann::json command = fields;
            command["op"] = snippet ? "saveSnippet" : "saveBookmark";
            command["id"] = entries[*chosen].id;
            call(index, command);
            entries[*chosen].value = value;
        }
    }

    // ---- Rounds.

    static std::string passOutcome(const nlohmann::json& answer, const char* pass)
    {
        return answer["passes"][pass].value("outcome", "(none)");
    }

    // Sends a whole round and returns its answer; with the vault still opening after a start every pass waits,
    // and the round is asked for again.
    nlohmann::json roundAnswer(std::size_t index, const std::string& trigger)
    {
        for (int attempt = 0;; ++attempt) {
            relay_.setServerDate(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
            nlohmann::json answer = call(index, {{"op", "roundAll"}, {"trigger", trigger}});
            trace_.push_back("    -> " + answer["passes"].dump());
            const bool vaultOpening = answer["passes"]["snippets"].value("text", "") == "同步保管庫尚未就緒。";
            if (!vaultOpening || attempt == 100) return answer;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    void expectOutcomes(std::size_t index, const nlohmann::json& answer, const RoundOutcomes& expected)
    {
        const std::vector<std::pair<const char*, Outcome>> passes{
            {"metadata", expected.metadata}, {"snippets", expected.snippets}, {"bookmarks", expected.bookmarks},
            {"logs", Outcome::completed}};
        for (const auto& [pass, outcome] : passes) {
            if (passOutcome(answer, pass) != name(outcome)) {
                fail(index, std::string("the ") + pass + " pass ended " + answer["passes"][pass].dump() + ", the rules say "
                                + name(outcome));
            }
        }
    }

    // A round as the user sees it: when it stops at recent changes the user answers "更新並同步", which runs
    // another with the trigger `confirmedRecentOverwrite`.
    void round(std::size_t index, std::optional<nlohmann::json> answered = std::nullopt)
    {
        ++tally_.rounds;
        const RoundOutcomes expected = model_.round(index, false);
        const nlohmann::json answer = answered ? *answered : roundAnswer(index, "periodic");
        expectOutcomes(index, answer, expected);
        if (expected.metadata == Outcome::waiting) {
            ++tally_.confirmations;
            RoundOutcomes confirmed = model_.round(index, true);
            expectOutcomes(index, roundAnswer(index, "confirmedRecentOverwrite"), confirmed);
        }
        expectModel(index);
    }

    void killDuringARound(std::size_t index)
    {
        // Up to date first, then a change of the computer's own: the next round's host pass commits it, and
        // nothing in it can stop at a conflict.
        round(index);
        if (const auto id = chooseKey(model_.computer(index).library, [](const LibraryValue& v) { return !v.group; })) {
            call(index, {{"op", "editHost"}, {"id", *id}, {"notes", "before the kill " + mark()}});
            model_.computer(index).library[*id].notes = "before the kill " + mark();
            takeDate(index, *id);
        } else {
            const std::string made = call(index, {{"op", "newHost"}, {"name", "before the kill " + mark()}})["id"];
            model_.computer(index).library[made] = {false, "before the kill " + mark(), "", ""};
            takeDate(index, made);
        }

        TwoComputerTesting::SyncComputerProcess& computer = *computers_[index];
        relay_.setServerDate(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
        relay_.holdNext({"POST", "/documents:commit"});
        computer.send({{"op", "roundAll"}, {"trigger", "periodic"}});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!relay_.waitUntilHeld(std::chrono::milliseconds(200))) {
            if (computer.hasAnswer()) fail(index, "the round ended before its first commit: " + computer.answer("roundAll").dump());
            if (std::chrono::steady_clock::now() > deadline) fail(index, "the round never committed");
        }
        computer.kill();
        relay_.releaseAndAwaitAnswer();
        std::string failure;
        if (!computer.restart(failure)) fail(index, failure);
        signIn(index);
        // The round that was killed, run again after the start: to the rules it is one round.
        round(index, roundAnswer(index, "periodic"));
    }

    void close()
    {
        step_ = settings_.steps;
        for (int again = 0; again < 2; ++again) {
            for (std::size_t index = 0; index < computers_.size(); ++index) round(index);
        }
        const auto withoutCopies = [this](std::size_t index) {
            Library library = library_(index);
            for (auto* items : {&library.snippets, &library.bookmarks}) {
                std::erase_if(*items, [](const auto& item) { return std::get<3>(item); });
            }
            return library;
        };
        for (std::size_t index = 1; index < computers_.size(); ++index) {
            if (!(withoutCopies(index) == withoutCopies(0))) fail(index, "after two rounds each its library differs from A's");
        }
        for (std::size_t index = 0; index < computers_.size(); ++index) {
            tally_.copiesKept += call(index, {{"op", "keepCopies"}}).value("kept", std::size_t{0});
            model_.keepCopies(index);
        }
        for (int again = 0; again < 2; ++again) {
            for (std::size_t index = 0; index < computers_.size(); ++index) round(index);
        }
        const Library first = library_(0);
        for (std::size_t index = 1; index < computers_.size(); ++index) {
            if (!(library_(index) == first)) fail(index, "with every copy kept its library differs from A's");
        }
        if (!model_.faults().empty()) throw Failed{"the rules met a state they cannot hold: " + model_.faults().front()};
    }

    // ---- What a computer holds, as the driver tells it, and the model's view of the same.

    // (identifier, title, content, under review, pending); a copy's identifier is its content's, unknown to the
    // model, so against the model copies are compared by content alone.
    using Entries = std::multiset<std::tuple<std::string, std::string, std::string, bool, bool>>;

    struct Library {
        std::map<std::string, LibraryValue> values;
        Entries snippets;
        Entries bookmarks;
        std::set<std::string> logs;
        friend bool operator==(const Library&, const Library&) = default;
    };

    Library library_(std::size_t index)
    {
        Library library;
        const nlohmann::json inventory = call(index, {{"op", "inventory"}});
        const auto text = [](const nlohmann::json& value, const char* key) { return value.value(key, std::string()); };
        for (const auto& host : inventory["hosts"]) {
            library.values[text(host, "id")] = {false, text(host, "name"), text(host, "notes"), text(host, "updatedAt")};
        }
        for (const auto& group : inventory["groups"]) {
            library.values[text(group, "id")] = {true, text(group, "name"), "", text(group, "createdAt")};
        }
        const nlohmann::json partitions = call(index, {{"op", "partitions"}});
        for (const auto& [kind, content, entries] :
             {std::tuple{"snippets", "command", &library.snippets}, std::tuple{"bookmarks", "path", &library.bookmarks}}) {
            for (const auto& entry : partitions[kind]) {
                entries->insert({text(entry, "id"), text(entry, "title"), text(entry, content),
                                 entry.value("review", false), entry.value("pending", false)});
            }
        }
        const nlohmann::json log = call(index, {{"op", "connectionLog"}});
        for (const auto& id : log["records"]) library.logs.insert(id.get<std::string>());
        return library;
    }

    Entries byContent(const Entries& entries) const
    {
        Entries found;
        for (auto [id, title, content, review, pending] : entries) {
            found.insert({originals_.contains(id) ? id : "copy", title, content, review, pending});
        }
        return found;
    }

    static Entries modelEntries(const std::vector<ItemEntry>& entries)
    {
        Entries found;
        for (const ItemEntry& entry : entries) {
            if (!entry.value) continue;
            found.insert({Model::isModelCopy(entry.id) ? "copy" : entry.id, entry.value->title, entry.value->content,
                          entry.review, !entry.review && entry.value != entry.baseline});
        }
        return found;
    }

    static std::string describe(const Entries& entries)
    {
        std::ostringstream out;
        for (const auto& [id, title, content, review, pending] : entries) {
            out << "[" << id.substr(0, 8) << " " << title << " " << content << (review ? " review" : "")
                << (pending ? " pending" : "") << "] ";
        }
        return out.str();
    }

    static std::string describe(const std::map<std::string, LibraryValue>& values)
    {
        std::ostringstream out;
        for (const auto& [id, value] : values) {
            out << "[" << id.substr(0, 8) << (value.group ? " group " : " host ") << value.name << " / " << value.notes
                << " / " << value.date << "] ";
        }
        return out.str();
    }

    void expectModel(std::size_t index)
    {
        const Library actual = library_(index);
        const ComputerModel& model = model_.computer(index);
        if (actual.values != model.library) {
            fail(index, "hosts and groups " + describe(actual.values) + "; the rules say " + describe(model.library));
        }
        const std::pair<const Entries*, const std::vector<ItemEntry>*> kinds[] = {
            {&actual.snippets, &model.snippets}, {&actual.bookmarks, &model.bookmarks}};
        for (const auto& [held, expected] : kinds) {
            if (byContent(*held) != modelEntries(*expected)) {
                fail(index, (held == &actual.snippets ? "snippets " : "bookmarks ") + describe(byContent(*held))
                                + "; the rules say " + describe(modelEntries(*expected)));
            }
        }
        expectPasswords(index);
        if (actual.logs != model.logs) {
            fail(index, "holds " + std::to_string(actual.logs.size()) + " connection records, the rules say "
                            + std::to_string(model.logs.size()));
        }
    }

    // The computer's saved password of every host it holds, against the rules; all differences at once.
    void expectPasswords(std::size_t index)
    {
        std::string differences;
        const ComputerModel& model = model_.computer(index);
        for (const auto& [id, value] : model.library) {
            if (value.group) continue;
            const nlohmann::json held = call(index, {{"op", "password"}, {"id", id}})["password"];
            const auto expected = model.passwords.find(id);
            const nlohmann::json wanted = expected == model.passwords.end() ? nlohmann::json() : nlohmann::json(expected->second);
            if (held != wanted) {
                differences += "\n  the password of " + id + " is " + held.dump() + ", the rules say " + wanted.dump();
            }
        }
        if (!differences.empty()) fail(index, "saved passwords differ:" + differences);
    }

    TwoComputerTesting::CloudEndpoints cloud_;
    TestPeers::FirestoreDateRelay& relay_;
    std::function<std::optional<std::string>()> refreshToken_;
    std::array<std::unique_ptr<TwoComputerTesting::SyncComputerProcess>, 3> computers_;
    Model model_{3};
    ScenarioSettings settings_;
    std::mt19937 random_;
    std::size_t step_ = 0;
    // The identifiers of the snippets and bookmarks the user made (every other one is a copy).
    std::set<std::string> originals_;
    std::vector<std::string> trace_;
    ScenarioTally tally_;
};

} // namespace SyncConvergence
