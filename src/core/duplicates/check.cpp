// One run of the duplicate check: verified reading, inspection, hashing, block comparison and the
// final stability phase.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "core/digest.hpp"
#include "core/duplicates/duplicates.hpp"
#include "core/text.hpp"
#include "core/windows/volumes.hpp"

namespace ombrelis {

namespace {

// Progress is reported at most once per 150 ms, and always at the last item (see Meter::advance).
constexpr auto REPORT_INTERVAL = std::chrono::milliseconds(150);

// A Message gives its French text as the exception's what(); a plain string is used as it is.
std::string issue_text(const std::variant<Message, std::string>& message) {
    if (auto m = std::get_if<Message>(&message)) return m->french();
    return std::get<std::string>(message);
}

// Every read failure in this file becomes a ReadProblem carrying the row, a category and a
// message; callers either record it or choose among several.
[[noreturn]] void problem(const CandidateRow& row, std::string category, std::variant<Message, std::string> message) {
    throw ReadProblem(Issue{row, std::move(category), std::move(message)});
}

[[noreturn]] void changed(const CandidateRow& row) {
    problem(row, "changed", msg("le_fichier_a_change_pendant_la_verification"));
}

// Compares the first four signature entries, which signature_of fills with volume serial, file
// index, size and modification time; the fifth, status.changed, is left out.
bool same_ids_size_and_time(const Signature& a, const Signature& b) {
    return std::equal(a.begin(), a.begin() + 4, b.begin());
}

// The names of the collections, sorted case-insensitively (exact text breaking ties), unique.
std::string collection_names(const std::vector<CandidateRow>& aliases) {
    // Each name is paired with its folded form, so sorting orders by fold first and by exact text
    // within ties. Equal names then sit side by side, and unique on the exact text removes every
    // duplicate.
    std::vector<std::pair<std::string, std::string>> names;
    for (const auto& alias : aliases) names.emplace_back(fold(alias.collection_name), alias.collection_name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end(),
                            [](const auto& a, const auto& b) { return a.second == b.second; }),
                names.end());
    std::string out;
    for (const auto& [folded, name] : names) {
        // Names are joined with a spaced middle dot.
        if (!out.empty()) out += " \u00b7 ";
        out += name;
    }
    return out;
}

}  // namespace

ReadProblem::ReadProblem(Issue issue) : Failure(issue_text(issue.message)), issue_(std::move(issue)) {}

Signature signature_of(const FileStatus& status) {
    return {std::int64_t(status.volume_serial), std::int64_t(status.file_index), status.size, status.modified,
            status.changed};
}

// The rank is the category's place in ISSUE_CATEGORIES, lower meaning preferred; a category not
// listed ranks after all of them.
int issue_priority(std::string_view category) {
    for (std::size_t i = 0; i < ISSUE_CATEGORIES.size(); ++i)
        if (ISSUE_CATEGORIES[i] == category) return int(i);
    return int(ISSUE_CATEGORIES.size());
}

std::size_t read_block(OpenFile& file, const CandidateRow& row, std::vector<unsigned char>& buffer) {
    // The buffer is resized to BLOCK_SIZE on each call. The return value is the byte count read, 0
    // at end of file, and a read failure becomes an "error" problem for the row.
    buffer.resize(BLOCK_SIZE);
    try {
        return file.read(buffer.data(), BLOCK_SIZE);
    } catch (const PlatformError& failure) {
        problem(row, "error", std::string(failure.what()));
    }
}

DuplicateCheck::DuplicateCheck(const CancelFlag& cancel, DuplicateProgress progress, const Platform& platform)
    : cancel_(cancel), progress_(std::move(progress)), platform_(platform) {}

DuplicateCheck::DuplicateCheck(const CancelFlag& cancel, DuplicateProgress progress)
    : DuplicateCheck(cancel, std::move(progress), system_platform()) {}

// Throws Cancelled when the user's flag is set or when in_order is stopping its helpers, so long
// loops that call this end at their next block or file.
void DuplicateCheck::check() const {
    if (cancel_.load(std::memory_order_relaxed) || stopping_.load(std::memory_order_relaxed)) throw Cancelled(msg("analyse_annulee_aucun_resultat_pour_cette"));
}

void DuplicateCheck::record_issue(Issue issue) {
    // One issue is kept per file identity: a later issue overwrites the earlier one in place, so
    // the list keeps first-seen order.
    Identity key = identity_of(issue.row);
    if (auto found = issue_index_.find(key); found != issue_index_.end()) {
        issues_[found->second] = std::move(issue);
        return;
    }
    issue_index_.emplace(std::move(key), issues_.size());
    issues_.push_back(std::move(issue));
}

DuplicateCheck::Meter::Meter(const DuplicateCheck& check, Message phase, std::int64_t total)
    : check_(&check), phase_(std::move(phase)), total_(total), last_(std::chrono::steady_clock::now()) {
    // A count of zero is reported as soon as a phase starts.
    if (check_->progress_) check_->progress_(phase_, 0, total_);
}

void DuplicateCheck::Meter::advance() {
    ++done_;
    auto now = std::chrono::steady_clock::now();
    // Example: with a total of 10, items between reports are only counted, and the tenth is always
    // reported.
    if (done_ == total_ || now - last_ >= REPORT_INTERVAL) {
        last_ = now;
        if (check_->progress_) check_->progress_(phase_, done_, total_);
    }
}

DuplicateCheck::Meter DuplicateCheck::meter(const Message& phase, std::int64_t total) const {
    return Meter(*this, phase, total);
}

// Reads one file under checks that it stays the same. The path is resolved and verified, and a
// file on another volume than its root's scan path is refused. The open handle must match the
// path's ids, size and time, and the expected signature when one is given. After step, the
// handle's status and then a fresh resolution of the path must still match. Any mismatch is a
// "changed" problem.
void DuplicateCheck::checked_reader(const CandidateRow& row, const std::optional<Signature>& expected,
                                    const std::function<void(OpenFile&, const Signature&)>& step) const {
    try {
        const std::filesystem::path root = from_utf8(row.root_path);
        VerifiedFile verified = verified_file(platform_, root, row.volume, row.root_relative, row.relative);
        if (crosses_mount(verified.status, platform_.status(verified.root.scan_path(), true).volume_serial))
            problem(row, "error", msg("le_fichier_est_sur_un_autre_volume"));
        const Signature path_signature = signature_of(verified.status);
        {
            // The block closes the handle before the path is resolved again.
            OpenFile file(verified.path);
            const Signature handle_signature = signature_of(file.status());
            if (!same_ids_size_and_time(path_signature, handle_signature)) changed(row);
            // expected comes from an earlier phase and must match in all five entries, the change
            // time included.
            if (expected && *expected != handle_signature) changed(row);
            step(file, handle_signature);
            if (signature_of(file.status()) != handle_signature) changed(row);
        }
        VerifiedFile again = verified_file(platform_, root, row.volume, row.root_relative, row.relative);
        if (signature_of(again.status) != path_signature) changed(row);
    } catch (const SourceProblem& failure) {
        const std::string& state = failure.state();
        // A file missing now but seen earlier (expected given) counts as changed rather than
        // missing.
        if (state == "missing" && expected) changed(row);
        // Only offline and missing keep their own category; every other source state becomes
        // "error", using the problem's message when it has one.
        std::string category = state == "offline" || state == "missing" ? state : "error";
        if (failure.message()) problem(row, category, *failure.message());
        problem(row, category, std::string(failure.what()));
    } catch (const PlatformError& failure) {
        // A file that vanishes while being read is likewise taken as changed.
        if (failure.error_class() == ErrorClass::not_found) changed(row);
        problem(row, "error", std::string(failure.what()));
    } catch (const OsError& failure) {
        problem(row, "error", std::string(failure.what()));
    }
}

Copy DuplicateCheck::examine(std::vector<CandidateRow> aliases) const {
    // Every alias gets the same joined names of all collections, set before reading so that a
    // problem's row carries them too.
    const std::string names = collection_names(aliases);
    std::optional<ReadProblem> best;
    // The first alias that reads cleanly gives the copy, its size taken from signature entry 2. If
    // all fail, the problem with the lowest issue_priority is thrown; on equal rank the earlier
    // alias's problem is kept, since the test is strict.
    for (CandidateRow& alias : aliases) {
        check();
        alias.collection_names = names;
        try {
            Copy copy;
            checked_reader(alias, std::nullopt, [&](OpenFile&, const Signature& signature) {
                copy.signature = signature;
                copy.size = signature[2];
            });
            copy.row = alias;
            return copy;
        } catch (const ReadProblem& failure) {
            if (!best || issue_priority(failure.issue().category) < issue_priority(best->issue().category))
                best = failure;
        }
    }
    throw *best;  // there is always an alias
}

// Works as examine does, but a failure is recorded as an issue and gives nullopt.
std::optional<Copy> DuplicateCheck::inspect(std::vector<CandidateRow> aliases) {
    try {
        return examine(std::move(aliases));
    } catch (const ReadProblem& failure) {
        record_issue(failure.issue());
        return std::nullopt;
    }
}

// Uses the member buffer, so it must not run beside other users of first_block_; helper threads
// pass their own buffer to hash_with.
DuplicateCheck::Digest DuplicateCheck::hash_copy(const Copy& copy) { return hash_with(copy, first_block_); }

DuplicateCheck::Digest DuplicateCheck::hash_with(const Copy& copy, std::vector<unsigned char>& buffer) {
    Digest digest{};
    // The copy's signature from examine is expected, so a file edited since then is reported as
    // changed instead of hashed.
    checked_reader(copy.row, copy.signature, [&](OpenFile& file, const Signature&) {
        Sha256 sha;
        while (true) {
            // Cancellation is checked before every block, so a large file stops partway through.
            check();
            std::size_t got = read_block(file, copy.row, buffer);
            if (got == 0) break;
            sha.update(buffer.data(), got);
        }
        digest = sha.finish();
    });
    return digest;
}

template <typename Value>
void DuplicateCheck::in_order(std::size_t count,
                              const std::function<Value(std::size_t, std::vector<unsigned char>&)>& work,
                              const std::function<void(std::size_t, Value*, const ReadProblem*)>& take) {
    // Hashing is the bulk of a check's work and one file's hash cannot be split; examining a file
    // is mostly waiting on the system. Two files at a time keep both cores busy, each file still
    // read once from start to end by one thread.
    struct Outcome {
        bool ready = false;
        std::optional<Value> value;
        std::optional<ReadProblem> problem;
        std::exception_ptr failure;  // Cancelled, or what no file's problem explains
    };
    // Helpers claim indices in increasing order under the mutex and store each outcome in its
    // slot. The calling thread waits for slot 0, then 1 and so on, so take always runs on the
    // calling thread in index order and its callers need no locking.
    std::vector<Outcome> outcomes(count);
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t next = 0;
    auto helper = [&] {
        std::vector<unsigned char> buffer;
        while (true) {
            std::size_t at;
            {
                std::lock_guard lock(mutex);
                if (next == count || stopping_) return;
                at = next++;
            }
            Outcome out;
            try {
                // A ReadProblem is this file's outcome. Anything else, Cancelled included, is kept
                // as failure and rethrown on the calling thread when its turn comes.
                out.value.emplace(work(at, buffer));
            } catch (const ReadProblem& problem) {
                out.problem = problem;
            } catch (...) {
                out.failure = std::current_exception();
            }
            // ready marks the slot as filled; the wait below tests it under the same mutex.
            out.ready = true;
            {
                std::lock_guard lock(mutex);
                outcomes[at] = std::move(out);
            }
            finished.notify_all();
        }
    };
    std::vector<std::thread> helpers;
    // However this ends, the helpers stop at their next block or file and are gone before it returns.
    struct Join {
        std::vector<std::thread>& threads;
        std::atomic<bool>& stopping;
        ~Join() {
            stopping = true;
            for (auto& thread : threads) thread.join();
            stopping = false;
        }
    } join{helpers, stopping_};
    // Examples: a count of 1 gives one thread, and a count of 50 on 8 cores gives two. A
    // hardware_concurrency of 0 is raised to 1, giving one thread.
    const std::size_t wanted = std::min<std::size_t>({count, 2, std::max(1u, std::thread::hardware_concurrency())});
    try {
        while (helpers.size() < wanted) helpers.emplace_back(helper);
    } catch (const std::system_error&) {
        // If some threads started, they do the work. If none did, the calling thread runs helper
        // to the end, filling every slot before the loop below.
        if (helpers.empty()) helper();  // no thread to be had: this one does the work
    }
    for (std::size_t at = 0; at < count; ++at) {
        check();
        Outcome out;
        {
            std::unique_lock lock(mutex);
            // A helper that meets cancellation still stores a failure outcome, so this wait ends.
            finished.wait(lock, [&] { return outcomes[at].ready; });
            out = std::move(outcomes[at]);
        }
        if (out.failure) std::rethrow_exception(out.failure);
        // The pointers are valid only during take, and exactly one of them is non-null.
        take(at, out.value ? &*out.value : nullptr, out.problem ? &*out.problem : nullptr);
    }
}

// Both files stay open at once, each nested reader checking its own file's stability, and they are
// read block by block in step into the two member buffers.
bool DuplicateCheck::same_content(const Copy& first, const Copy& second) {
    bool same = false;
    checked_reader(first.row, first.signature, [&](OpenFile& a, const Signature&) {
        checked_reader(second.row, second.signature, [&](OpenFile& b, const Signature&) {
            while (true) {
                check();
                std::size_t got_a = read_block(a, first.row, first_block_);
                std::size_t got_b = read_block(b, second.row, second_block_);
                // Different lengths or bytes end the comparison as different; both reads returning
                // 0 together mean the contents are equal.
                if (got_a != got_b || std::memcmp(first_block_.data(), second_block_.data(), got_a) != 0) {
                    same = false;
                    return;
                }
                if (got_a == 0) {
                    same = true;
                    return;
                }
            }
        });
    });
    return same;
}

std::vector<std::vector<Copy>> DuplicateCheck::compare_bucket(const std::vector<Copy>& bucket, Meter& meter) {
    std::vector<std::vector<Copy>> groups;
    // Each copy is compared with the front member of each group in turn and joins the first group
    // that matches; if it matches none, it starts a new group.
    for (const Copy& copy : bucket) {
        check();
        bool placed = false, dropped = false;
        for (auto& group : groups) {
            while (!group.empty()) {
                try {
                    if (same_content(group.front(), copy)) {
                        group.push_back(copy);
                        placed = true;
                    }
                    break;
                } catch (const ReadProblem& failure) {
                    record_issue(failure.issue());
                    // If the copy itself failed, it is dropped from the bucket. Otherwise the
                    // group's front failed, is removed, and the copy is compared with the next
                    // member. A group emptied this way stays in the list and is skipped later in
                    // run, having fewer than two members.
                    if (identity_of(failure.issue().row) == identity_of(copy.row)) {
                        dropped = true;
                        break;
                    }
                    group.erase(group.begin());  // the first member failed: compare with the next
                }
            }
            if (placed || dropped) break;
        }
        if (!placed && !dropped) groups.push_back({copy});
        meter.advance();
    }
    return groups;
}

Result DuplicateCheck::run(const std::vector<CandidateRow>& rows) {
    // Rows with the same identity are one file reached in several ways; order keeps the first-seen
    // order of identities so that later phases follow input order.
    std::vector<Identity> order;
    std::map<Identity, std::vector<CandidateRow>> aliases;
    for (const CandidateRow& row : rows) {
        check();
        auto [at, added] = aliases.try_emplace(identity_of(row));
        if (added) order.push_back(at->first);
        at->second.push_back(row);
    }

    // size_order records each size the first time it appears, giving a stable order over the map.
    std::vector<std::int64_t> size_order;
    std::map<std::int64_t, std::vector<Copy>> by_size;
    {
        Meter progress = meter(msg("verification_des_chemins"), std::int64_t(order.size()));
        // Phase one: every identity is examined, two at a time; readable copies are grouped by
        // size and failures are recorded.
        in_order<Copy>(
            order.size(), [&](std::size_t at, std::vector<unsigned char>&) { return examine(aliases.at(order[at])); },
            [&](std::size_t, Copy* copy, const ReadProblem* problem) {
                if (copy) {
                    auto [at, added] = by_size.try_emplace(copy->size);
                    if (added) size_order.push_back(copy->size);
                    at->second.push_back(std::move(*copy));
                } else {
                    record_issue(problem->issue());
                }
                progress.advance();
            });
    }

    // Phase two: only sizes shared by at least two copies can hold duplicates, so only those are
    // hashed. The pointers stay valid because by_size is not changed afterwards.
    std::vector<const Copy*> to_hash;
    for (std::int64_t size : size_order)
        if (by_size.at(size).size() >= 2)
            for (const Copy& copy : by_size.at(size)) to_hash.push_back(&copy);
    std::vector<std::pair<std::int64_t, std::array<unsigned char, 32>>> bucket_order;
    std::map<std::pair<std::int64_t, std::array<unsigned char, 32>>, std::vector<Copy>> buckets;
    {
        Meter progress = meter(msg("calcul_des_empreintes_sha_256"), std::int64_t(to_hash.size()));
        in_order<Digest>(
            to_hash.size(),
            [&](std::size_t at, std::vector<unsigned char>& buffer) { return hash_with(*to_hash[at], buffer); },
            [&](std::size_t index, Digest* digest, const ReadProblem* problem) {
                const Copy& copy = *to_hash[index];
                if (digest) {
                    // Copies are bucketed by size and SHA-256 digest together.
                    auto key = std::make_pair(copy.size, *digest);
                    auto [at, added] = buckets.try_emplace(key);
                    if (added) bucket_order.push_back(key);
                    at->second.push_back(copy);
                } else {
                    record_issue(problem->issue());
                }
                progress.advance();
            });
    }

    std::vector<std::vector<Copy>> groups;
    {
        // Phase three: the count covers copies in buckets of two or more, the only ones
        // compare_bucket meters; single-copy buckets are skipped.
        std::int64_t total = 0;
        for (const auto& key : bucket_order)
            if (buckets.at(key).size() >= 2) total += std::int64_t(buckets.at(key).size());
        Meter progress = meter(msg("comparaison_des_contenus"), total);
        for (const auto& key : bucket_order) {
            const auto& bucket = buckets.at(key);
            if (bucket.size() < 2) continue;
            for (auto& group : compare_bucket(bucket, progress)) groups.push_back(std::move(group));
        }
    }

    {
        std::int64_t total = 0;
        // Phase four: every examined copy is counted, since each one advances the meter whether it
        // is checked or not.
        for (const auto& [size, copies] : by_size) total += std::int64_t(copies.size());
        Meter progress = meter(msg("controle_final_de_la_stabilite"), total);
        // Which copies to check is settled before the helpers start: the issues this phase records
        // are of other files than the ones still to check.
        std::vector<std::pair<const Copy*, bool>> final_check;
        for (std::int64_t size : size_order)
            for (const Copy& copy : by_size.at(size))
                final_check.emplace_back(&copy, !issue_index_.count(identity_of(copy.row)));
        in_order<bool>(
            final_check.size(),
            [&](std::size_t at, std::vector<unsigned char>&) {
                const auto& [copy, wanted] = final_check[at];
                // An empty step still opens the file and verifies it again against its examined
                // signature.
                if (wanted) checked_reader(copy->row, copy->signature, [](OpenFile&, const Signature&) {});
                return wanted;
            },
            [&](std::size_t, bool*, const ReadProblem* problem) {
                if (problem) record_issue(problem->issue());
                progress.advance();
            });
    }

    Result result;
    // Files are ordered by folded name, then by full path.
    auto order_key = [](const Copy& copy) { return std::make_pair(fold(copy.row.name), copy.row.full_path); };
    for (auto& group : groups) {
        std::vector<Copy> kept;
        for (auto& copy : group)
            if (!issue_index_.count(identity_of(copy.row))) kept.push_back(std::move(copy));
        if (kept.size() < 2) continue;
        std::stable_sort(kept.begin(), kept.end(),
                         [&](const Copy& a, const Copy& b) { return order_key(a) < order_key(b); });
        result.groups.push_back(std::move(kept));
    }
    // Groups are ordered by their first member, which is the smallest by the same key.
    std::stable_sort(result.groups.begin(), result.groups.end(),
                     [&](const auto& a, const auto& b) { return order_key(a.front()) < order_key(b.front()); });
    // A cancellation that arrives during the last phase still yields no result.
    check();
    result.issues = issues_;
    return result;
}

}  // namespace ombrelis
