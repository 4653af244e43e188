// Random walks over the notes' dataset whose calculation raises on demand, at any step: whatever a raise
// leaves half done, later steps may fail but never read or release what was freed (the host build's
// sanitizers watch every step), and the count and record numbers stay those of the rows shown.
//
// Environment:
//   RAISINGCALC_SEED   first seed (default 1)
//   RAISINGCALC_SEEDS  number of seeds, each run cached and not cached (default 1000)
//   RAISINGCALC_STEPS  steps per walk (default 40)
//   RAISINGCALC_CACHED "0" or "1": run only that mode
//   RAISINGCALC_SKIP   step names left out of the random walks, comma separated ("refresh,reopen")
//   RAISINGCALC_SPARE  "edit", "add" or both: no raise in the calculation of Edit itself, or of Append and
//                      Insert themselves (to look past what those roads leave)
//   RAISINGCALC_WALK   a walk to replay instead of the seeds, as printed ("c1 r3 | add.17 del arm.1 ...")
//   RAISINGCALC_PRINT  print each walk before it runs (a sanitizer report then follows its walk)
#include "data/dataset/fields.h"
#include "data/dataset/handlerdoor.h"
#include "data/dataset/test/addfield.h"
#include "data/storage/memdata.h"
#include "data/storage/test/memds_fixture.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace data;
using namespace data::test;

namespace {

enum Kind {
    kAdd,          // append and post a note: arg = id * 2 + (long memo)
    kDelete,
    kFirst,
    kLast,
    kNext,
    kPrior,
    kMoveBy,       // arg = distance
    kRevert,
    kCancelUpdates,
    kApply,        // apply and commit (cached only)
    kFilter,       // arg = on
    kRing,         // arg = the link's buffer count
    kEditPost,     // arg = long memo
    kEditCancel,
    kInsertCancel,
    kAppendCancel,
    kCancel,
    kArm,          // arg = skip * 10 + count: raise in the count calculations after skip good ones
    kReadMemo,
    kReadTwice,
    kRefresh,
    kReopen,       // close, open, add arg notes
    kLocate,       // arg = id (negative: locate TWICE = -arg * 2)
    kKinds
};

const char* const Names[kKinds] = {"add", "del", "first", "last", "next", "prior", "moveby", "revert",
                                   "cancelupdates", "apply", "filter", "ring", "editpost", "editcancel",
                                   "insertcancel", "appendcancel", "cancel", "arm", "memo", "twice",
                                   "refresh", "reopen", "locate"};

struct Step {
    int kind;
    int arg = 0;
};

struct Walk {
    bool cached = false;
    int ring = 1;
    std::vector<Step> steps;
};

std::string Print(const Walk& walk)
{
    std::string out = std::string(walk.cached ? "c1" : "c0") + " r" + std::to_string(walk.ring) + " |";
    for (const Step& s : walk.steps) {
        out += " ";
        out += Names[s.kind];
        out += "." + std::to_string(s.arg);
    }
    return out;
}

Walk Parse(const std::string& text)
{
    Walk walk;
    std::istringstream in(text);
    std::string word;
    in >> word;
    walk.cached = word == "c1";
    in >> word;
    walk.ring = std::stoi(word.substr(1));
    in >> word;  // "|"
    while (in >> word) {
        const auto dot = word.find('.');
        const std::string name = word.substr(0, dot);
        Step step{-1, dot == std::string::npos ? 0 : std::stoi(word.substr(dot + 1))};
        for (int k = 0; k < kKinds; ++k)
            if (name == Names[k])
                step.kind = k;
        if (step.kind < 0)
            throw std::runtime_error("unknown step " + name);
        walk.steps.push_back(step);
    }
    return walk;
}

Walk Random(unsigned seed, bool cached, int count, const std::vector<bool>& skipped)
{
    std::mt19937 rng(seed * 2 + (cached ? 1 : 0));
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Walk walk;
    walk.cached = cached;
    walk.ring = pick(1, 5);
    for (int i = 0; i < count; ++i) {
        // Arms are what the walks are about: one step in five.
        Step s{pick(0, 4) ? pick(0, kKinds - 1) : int(kArm)};
        if ((s.kind == kApply && !cached) || skipped[size_t(s.kind)])
            s.kind = kArm;
        switch (s.kind) {
        case kAdd: s.arg = pick(1, 30) * 2 + pick(0, 1); break;
        case kMoveBy: s.arg = pick(-3, 3); break;
        case kFilter: s.arg = pick(0, 1); break;
        case kRing: s.arg = pick(1, 5); break;
        case kEditPost: s.arg = pick(0, 1); break;
        case kArm: s.arg = (pick(0, 2) ? 0 : pick(1, 4)) * 10 + (pick(0, 2) ? 1 : pick(2, 6)); break;
        case kReopen: s.arg = pick(0, 4); break;
        case kLocate: s.arg = pick(0, 1) ? pick(1, 30) : -pick(1, 30); break;
        default: break;
        }
        walk.steps.push_back(s);
    }
    return walk;
}

String Memo(int id, bool isLong)
{
    return isLong ? u"note " + core::IntToStr(id) + u", a text long enough to be kept apart from its record"
                  : u"n" + core::IntToStr(id);
}

struct Rig : LinkedNotes {
    Rig()
    {
        AddField<TIntegerField>(dataSet, u"ID", fkData);
        AddField<TMemoField>(dataSet, u"MEMO", fkData);
        AddField<TIntegerField>(dataSet, u"TWICE", fkCalculated);
        dataSet.OnCalcFields = [this](TDataSet& d) {
            if (skip > 0)
                --skip;
            else if (raises > 0) {
                --raises;
                DatabaseError(u"The calculation failed");
            }
            d.FieldByName(u"TWICE")->SetAsInteger(d.FieldByName(u"ID")->AsInteger() * 2);
        };
        dataSet.SetOnFilterRecord([](TDataSet& d, bool& accept) { accept = d.FieldByName(u"ID")->AsInteger() % 3 != 0; });
    }
    ~Rig()
    {
        skip = raises = 0;
        try {
            dataSet.Close();
        } catch (...) {
        }
        dataSet.OnCalcFields = nullptr;
        dataSet.SetOnFilterRecord(nullptr);
    }

    // Runs a road with no raise armed when Spared.
    template <class Road> void Spare(bool spared, Road&& road)
    {
        if (!spared)
            return road();
        const int saved = raises, savedSkip = skip;
        raises = skip = 0;
        try {
            road();
        } catch (...) {
            raises = saved, skip = savedSkip;
            throw;
        }
        raises = saved, skip = savedSkip;
    }

    void Run(const Step& s)
    {
        TestDataSet& d = dataSet;
        const auto Edit = [&] { Spare(spareEdit, [&] { d.Edit(); }); };
        const auto Append = [&] { Spare(spareAdd, [&] { d.Append(); }); };
        const auto Insert = [&] { Spare(spareAdd, [&] { d.Insert(); }); };
        const auto AddNote = [&](TestDataSet&, int id, const String& memo) {
            Append();
            d.FieldByName(u"ID")->SetAsInteger(id);
            d.FieldByName(u"MEMO")->SetAsString(memo);
            d.Post();
        };
        switch (s.kind) {
        case kAdd: AddNote(d, s.arg / 2, Memo(s.arg / 2, s.arg % 2)); break;
        case kDelete: d.Delete(); break;
        case kFirst: d.First(); break;
        case kLast: d.Last(); break;
        case kNext: d.Next(); break;
        case kPrior: d.Prior(); break;
        case kMoveBy: d.MoveBy(s.arg); break;
        case kRevert: d.RevertRecord(); break;
        case kCancelUpdates: d.CancelUpdates(); break;
        case kApply:
            d.ApplyUpdates();
            d.CommitUpdates();
            break;
        case kFilter: d.SetFiltered(s.arg != 0); break;
        case kRing: link.SetBufferCount(s.arg); break;
        case kEditPost:
            Edit();
            d.FieldByName(u"MEMO")->SetAsString(Memo(d.FieldByName(u"ID")->AsInteger(), s.arg));
            d.Post();
            break;
        case kEditCancel:
            Edit();
            d.FieldByName(u"MEMO")->SetAsString(Memo(99, true));
            d.Cancel();
            break;
        case kInsertCancel:
        case kAppendCancel:
            if (s.kind == kInsertCancel)
                Insert();
            else
                Append();
            d.FieldByName(u"ID")->SetAsInteger(98);
            d.FieldByName(u"MEMO")->SetAsString(Memo(98, true));
            d.Cancel();
            break;
        case kCancel: d.Cancel(); break;
        case kArm:
            skip = s.arg / 10;
            raises = s.arg % 10;
            break;
        case kReadMemo: (void)d.FieldByName(u"MEMO")->AsString(); break;
        case kReadTwice: (void)d.FieldByName(u"TWICE")->AsInteger(); break;
        case kRefresh: d.Refresh(); break;
        case kReopen:
            d.Close();
            d.Open();
            for (int id = 1; id <= s.arg; ++id)
                AddNote(d, id, Memo(id, id % 2));
            break;
        case kLocate:
            if (s.arg >= 0)
                d.Locate(u"ID", Variant(int32_t(s.arg)), {});
            else
                d.Locate(u"TWICE", Variant(int32_t(-s.arg * 2)), {});
            break;
        }
    }

    // What the store's count and numbers say against the rows its filter shows, when they differ
    // (empty when they agree). Asked with no raise armed; the cursor stays.
    std::string CountsDisagree()
    {
        auto* data = dynamic_cast<TMemData*>(dataSet.Data());
        if (!dataSet.Active() || !data)
            return {};
        std::string wrong;
        Spare(true, [&] { HandlerDoor::Road(dataSet, [&] {
            int shown = 0;
            for (TItemHeader* item = data->First(); item; item = item->Next) {
                if (data->OmitRecord(item))
                    continue;
                ++shown;
                if (item->Order + data->RecordNoOffset() != shown && wrong.empty())
                    wrong = "row " + std::to_string(shown) + " numbered " +
                            std::to_string(item->Order + data->RecordNoOffset());
            }
            if (shown != data->GetRecordCount())
                wrong += " count " + std::to_string(data->GetRecordCount()) + " of " + std::to_string(shown) + " shown";
        }); });
        return wrong;
    }

    int skip = 0, raises = 0;
    bool spareEdit = false, spareAdd = false;
};

// The walk under way, printed when a sanitizer stops the program.
std::string g_walk;
int g_step = -1;

void PrintWalkUnderWay()
{
    std::fprintf(stderr, "walk under way, at step %d: %s\n", g_step, g_walk.c_str());
}

// An abort (a handler called around its door, a failed assertion) prints the walk too.
extern "C" void AbortHeard(int)
{
    PrintWalkUnderWay();
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
}

// Runs a walk; returns how many of its steps raised.
int RunWalk(const Walk& walk, bool tell = false)
{
    Rig rig;
    if (const char* spare = std::getenv("RAISINGCALC_SPARE")) {
        rig.spareEdit = std::strstr(spare, "edit") != nullptr;
        rig.spareAdd = std::strstr(spare, "add") != nullptr;
    }
    rig.Open(walk.ring, walk.cached);
    int raised = 0;
    for (g_step = 0; g_step < int(walk.steps.size()); ++g_step) {
        try {
            rig.Run(walk.steps[size_t(g_step)]);
        } catch (const std::exception& error) {
            ++raised;
            if (tell)
                std::fprintf(stderr, "  step %d %s raised: %s\n", g_step, Names[walk.steps[size_t(g_step)].kind],
                             core::ToUtf8(core::ExceptionMessage(error)).c_str());
        }
        // Whatever a step left half done, the count and numbers are those of the rows shown.
        if (const std::string wrong = rig.CountsDisagree(); !wrong.empty()) {
            ADD_FAILURE() << "after step " << g_step << " " << Names[walk.steps[size_t(g_step)].kind] << ": " << wrong;
            break;
        }
    }
    g_step = -1;
    return raised;
}

int EnvInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

} // namespace

// Any walk ends without a sanitizer report, its counts right after every step; a step may raise.
TEST(CalcFailureWalks, RandomWalksNeverTouchWhatWasFreed)
{
    const bool print = std::getenv("RAISINGCALC_PRINT") != nullptr;
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(&PrintWalkUnderWay);
#endif
    std::signal(SIGABRT, &AbortHeard);
    if (const char* text = std::getenv("RAISINGCALC_WALK"); text && *text) {
        const Walk walk = Parse(text);
        g_walk = Print(walk);
        std::fprintf(stderr, "walk: %s\n", Print(walk).c_str());
        const int raised = RunWalk(walk, true);
        std::fprintf(stderr, "%d steps raised\n", raised);
        std::signal(SIGABRT, SIG_DFL);
        return;
    }
    const int first = EnvInt("RAISINGCALC_SEED", 1);
    const int seeds = EnvInt("RAISINGCALC_SEEDS", 1000);
    const int count = EnvInt("RAISINGCALC_STEPS", 40);
    const int only = EnvInt("RAISINGCALC_CACHED", -1);
    std::vector<bool> skipped(kKinds, false);
    if (const char* names = std::getenv("RAISINGCALC_SKIP"))
        for (int k = 0; k < kKinds; ++k)
            skipped[size_t(k)] = ("," + std::string(names) + ",").find("," + std::string(Names[k]) + ",") != std::string::npos;
    long raised = 0, runs = 0;
    for (int seed = first; seed < first + seeds; ++seed)
        for (const bool cached : {false, true}) {
            if (only >= 0 && cached != (only != 0))
                continue;
            const Walk walk = Random(unsigned(seed), cached, count, skipped);
            if (print)
                std::fprintf(stderr, "seed %d: %s\n", seed, Print(walk).c_str());
            g_walk = "seed " + std::to_string(seed) + ": " + Print(walk);
            SCOPED_TRACE("seed " + std::to_string(seed) + ": " + Print(walk));
            raised += RunWalk(walk);
            ++runs;
        }
    std::fprintf(stderr, "%ld walks, %ld steps raised\n", runs, raised);
    EXPECT_GT(runs, 0);
    std::signal(SIGABRT, SIG_DFL);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(nullptr);
#endif
}
