// The recording operation table: per-slot trampolines on an instance index, the capture of
// what each call carries, injected failures and the log's text.
#include "tests/unit/recording_optable.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

#include "driver/frame/globals.h"
#include "drv_pro9/db_conn.h"
#include "drv_pro9/oa_conn.h"
#include "drv_pro9/oa_err.h"
#include "scrs/scr_hook.h"
#include "util/dataset.h"

namespace rec {

// The 66 slots in table order.
#define REC_SLOTS(X)                                                                                              \
    X(0, DRV_GetProperty) X(1, DRV_SetProperty) X(2, DRV_GetErrors) X(3, DRV_OpenServer) X(4, DRV_CloseServer)     \
    X(5, DRV_Connect) X(6, DRV_Disconnect) X(7, DRV_AllocStmt) X(8, DRV_FreeStmt) X(9, DRV_GetCursorName)          \
    X(10, DRV_SetCursorName) X(11, DRV_Prepare) X(12, DRV_SetParamValues) X(13, DRV_Execute)                       \
    X(14, DRV_StmtNotCapable) X(15, DRV_DescribeCols) X(16, DRV_DescribeParams) X(17, DRV_NativeSql)               \
    X(18, DRV_SetParamDescs) X(19, DRV_Fetch) X(20, DRV_CloseCursor) X(21, DRV_Commit) X(22, DRV_Rollback)         \
    X(23, GetOpTable) X(24, DRV_MoreResults) X(25, DRV_DDColumnPrivileges) X(26, DRV_DDColumns)                    \
    X(27, DRV_DDForeignKeys) X(28, DRV_DDPrimaryKeys) X(29, DRV_DDProcedureColumns) X(30, DRV_DDProcedures)        \
    X(31, DRV_DDSpecialColumns) X(32, DRV_DDStatistics) X(33, DRV_DDTablePrivileges) X(34, DRV_DDTables)           \
    X(35, DRV_GetTypeInfo) X(36, DRV_ScrollFetch) X(37, DRV_SetPos) X(38, DRV_ParamData) X(39, DRV_PutData)        \
    X(40, DRV_GetData) X(41, DRV_ExtendedFetch) X(42, DRV_BulkOperations) X(43, DRV_PrepareAndExecute)             \
    X(44, DRV_ExecuteDescribe) X(45, DRV_AllocPrepare) X(46, DRV_GetRowLayout) X(47, DRV_FetchInto)                \
    X(48, DRV_GetRowData) X(49, DRV_ExecuteBatch) X(50, DRV_Interrupt) X(51, DRV_DescribeColsEx)                        \
    X(52, DRV_ExecuteDescribeEx) X(53, DRV_Cancel) X(54, DRV_PrepareAndExecuteEx) X(55, DRV_XaClose)               \
    X(56, DRV_XaCommit) X(57, DRV_XaComplete) X(58, DRV_XaEnd) X(59, DRV_XaForget) X(60, DRV_XaOpen)               \
    X(61, DRV_XaPrepare) X(62, DRV_XaRecover) X(63, DRV_XaRollback) X(64, DRV_XaStart) X(65, DRV_StoreParamDescs)

namespace {

// Each REC_SLOTS entry passes its member name through REC_NAME as a string, so kSlotNames[n] names
// slot n in the order the X-list gives.
#define REC_NAME(n, m) #m,
constexpr const char* kSlotNames[OA_OPTABLE_SLOTS] = {REC_SLOTS(REC_NAME)};
#undef REC_NAME

// What a trampoline of an index reaches: the live recorder (null once it went) and the
// table it forwards to; with the recording table itself, they outlive the recorder so
// that late calls still arrive.
struct Instance {
    // Stored by the constructor and cleared by the destructor; each trampoline loads it per call,
    // and null makes the trampoline forward without recording.
    std::atomic<RecordingTable*> rec{nullptr};
    // The table the trampolines forward to, replaced by each Wrap.
    std::atomic<const OA_OPTABLE*> inner{nullptr};
    // The trampoline table handed to holders; it lives in the static array, so a holder's pointer
    // to it stays valid after the recorder is gone.
    OA_OPTABLE table{};
};
// One entry per live recorder: the index is a template argument of every trampoline, so each
// instance has its own functions and needs no context argument.
Instance g_instances[RecordingTable::kInstances];
// Held while the constructor claims an index and the destructor releases it.
std::mutex g_instancesLock;

// Two uppercase digits per byte after "0x": bytes {0x1A, 0x02} give "0x1A02", and n of zero gives
// "0x".
std::string Hex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "0x";
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 0xF];
    }
    return out;
}

// UCS-2 units as UTF-8.
std::string Ucs2(const unsigned char* p, size_t units) {
    std::string out;
    for (size_t i = 0; i < units; ++i) {
        uint16_t u = 0;
        // memcpy reads the unit from possibly unaligned bytes in host byte order.
        std::memcpy(&u, p + 2 * i, 2);
        // One byte below 0x80, two below 0x800, three otherwise: unit 0x00E9 gives 0xC3 then
        // 0x80|0x29 = 0xA9.
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// Counts units up to the first zero unit, stopping at maxUnits so a fixed-width element without a
// terminator stays inside its width.
size_t Ucs2Len(const unsigned char* p, size_t maxUnits) {
    size_t n = 0;
    for (; n < maxUnits; ++n) {
        uint16_t u = 0;
        std::memcpy(&u, p + 2 * n, 2);
        if (u == 0)
            break;
    }
    return n;
}

template <typename T>
T Read(const unsigned char* p) {
    // memcpy lets a value be read from any element offset regardless of alignment.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A counted value: its length prefix of L bytes, bounded by the element.
template <typename L>
std::pair<const unsigned char*, size_t> Counted(const unsigned char* e, uint32_t width) {
    // An element narrower than the prefix yields an empty value rather than reading past it.
    if (width < sizeof(L))
        return {e, 0};
    int64_t n = static_cast<int64_t>(Read<L>(e));
    size_t room = width - sizeof(L);
    // A negative prefix gives zero and a long one is clamped to the room left: width 10 with a
    // uint16_t prefix of 50 gives 8 bytes.
    return {e + sizeof(L), n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), room)};
}

std::string Cell(const DATASET_COL& col, int32_t row) {
    // Without indicators there is no way to tell null from data, so the cell prints as "?".
    if (col.indicators == nullptr)
        return "?";
    // Special indicators print as markers; any other indicator value falls through to decoding the
    // element.
    switch (col.indicators[row]) {
    case DS_IND_NULL: return "NULL";
    case DS_IND_DATA_AT_EXEC: return "<dae>";
    case DS_IND_AT_SERVER: return "<server>";
    case DS_IND_IGNORE: return "<ignore>";
    default: break;
    }
    if (col.data == nullptr)
        return "?";
    // Every read below is bounded by w, the column's element width.
    const unsigned char* e = ds_Elem(&col, row);
    const uint32_t w = col.width;
    auto text = [](const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); };
    char buf[64];
    switch (col.type) {
    case DS_CHAR:
    // Fixed and terminated text both stop at the first NUL or at the width, whichever comes first.
    case DS_CHARZ: return text(e, strnlen(reinterpret_cast<const char*>(e), w));
    case DS_BIT:
    case DS_UTINYINT: return std::to_string(Read<uint8_t>(e));
    case DS_STINYINT: return std::to_string(Read<int8_t>(e));
    case DS_SSHORT: return std::to_string(Read<int16_t>(e));
    case DS_USHORT: return std::to_string(Read<uint16_t>(e));
    case DS_SLONG: return std::to_string(Read<int32_t>(e));
    case DS_ULONG: return std::to_string(Read<uint32_t>(e));
    case DS_SBIGINT: return std::to_string(Read<int64_t>(e));
    case DS_FLOAT: std::snprintf(buf, sizeof buf, "%.9g", Read<float>(e)); return buf;
    case DS_DOUBLE: std::snprintf(buf, sizeof buf, "%.17g", Read<double>(e)); return buf;
    case DS_DATE:
        // A date is an int16_t year then two uint16_t fields at offsets 2 and 4.
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", Read<int16_t>(e), Read<uint16_t>(e + 2), Read<uint16_t>(e + 4));
        return buf;
    case DS_TIME:
        std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", Read<uint16_t>(e), Read<uint16_t>(e + 2), Read<uint16_t>(e + 4));
        return buf;
    case DS_TIMESTAMP:
        // Six 16-bit fields, then a 32-bit fraction at offset 12, printed as nine digits.
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%09u", Read<int16_t>(e), Read<uint16_t>(e + 2),
                      Read<uint16_t>(e + 4), Read<uint16_t>(e + 6), Read<uint16_t>(e + 8), Read<uint16_t>(e + 10),
                      Read<uint32_t>(e + 12));
        return buf;
    // Fixed binary prints its whole width, padding included.
    case DS_BINARY: return Hex(e, w);
    // Variable types differ only in the width of their length prefix, which Counted reads and
    // clamps.
    case DS_VARCHAR8: { auto [p, n] = Counted<uint8_t>(e, w); return text(p, n); }
    case DS_VARCHAR16: { auto [p, n] = Counted<uint16_t>(e, w); return text(p, n); }
    case DS_VARCHAR32: { auto [p, n] = Counted<int32_t>(e, w); return text(p, n); }
    case DS_VARBINARY8: { auto [p, n] = Counted<uint8_t>(e, w); return Hex(p, n); }
    case DS_VARBINARY16: { auto [p, n] = Counted<uint16_t>(e, w); return Hex(p, n); }
    case DS_VARBINARY32: { auto [p, n] = Counted<int32_t>(e, w); return Hex(p, n); }
    case DS_WCHAR:
    // Fixed wide text holds w/2 units and stops at the first zero unit.
    case DS_WCHARZ: return Ucs2(e, Ucs2Len(e, w / 2));
    case DS_WVARCHAR32: {
        // An int32_t unit count, clamped to the units that fit: w of 20 with a count of 100 gives
        // 8 units.
        if (w < 4)
            return "";
        const int32_t units = Read<int32_t>(e);
        return Ucs2(e + 4, std::min<size_t>(units < 0 ? 0 : static_cast<size_t>(units), (w - 4) / 2));
    }
    case DS_LONGCHAR:
    case DS_LONGBINARY:
    case DS_LONGWCHAR: {
        // Long values are only decoded when the column holds DS_REFVAL references; ref.length
        // counts bytes for char and binary and units for wide text.
        if (!ds_ColHoldsRefs(&col))
            return "?";
        auto ref = Read<DS_REFVAL>(e);
        const auto* p = static_cast<const unsigned char*>(ref.data);
        if (p == nullptr)
            return "";
        return col.type == DS_LONGCHAR ? text(p, ref.length)
               : col.type == DS_LONGBINARY ? Hex(p, ref.length)
                                           : Ucs2(p, ref.length);
    }
    // Types with no case here print as "?".
    default: return "?";
    }
}

// A null array yields no descriptions whatever count says.
std::vector<RecordedDesc> Descs(uint16_t count, const PARAM_DESC* descs) {
    std::vector<RecordedDesc> out;
    for (uint16_t i = 0; descs != nullptr && i < count; ++i)
        out.push_back({descs[i].sqlType, descs[i].cType, descs[i].columnSize, descs[i].scale, descs[i].paramType, ""});
    return out;
}

// Named descriptions carry their name; a null name is recorded as empty.
std::vector<RecordedDesc> Descs(uint16_t count, const NAMED_PARAM_DESC* descs) {
    std::vector<RecordedDesc> out;
    for (uint16_t i = 0; descs != nullptr && i < count; ++i) {
        const PARAM_DESC& d = descs[i].desc;
        out.push_back({d.sqlType, d.cType, d.columnSize, d.scale, d.paramType, descs[i].name ? descs[i].name : ""});
    }
    return out;
}

// Null gives nullopt, so a call handed no dataset can be told apart from one handed an empty
// dataset.
std::optional<RecordedDataset> Values(const DATASET* ds) {
    if (ds == nullptr)
        return std::nullopt;
    return RecordDataset(ds);
}
// Reads through get() only, leaving the owner with the caller.
std::optional<RecordedDataset> Values(const DatasetPtr& ds) { return Values(ds.get()); }

// Null text gives nullopt, which Render shows as "prepared" for a batch statement.
std::optional<std::string> Text(const char* s) {
    return s != nullptr ? std::optional<std::string>(s) : std::nullopt;
}


// What a call carries, taken before the wrapped slot runs (it may take or change what it
// is handed) and after it answered.
template <int N, typename... A>
void Before(RecordedCall& c, const A&... a) {
    // std::tie gives indexed access to the arguments; each branch below relies on that slot's
    // argument order, and slots without a branch leave args unused.
    [[maybe_unused]] auto args = std::tie(a...);
    if constexpr (N == 0) {
        // Only the code is known before a get; the value is read in After.
        c.propCode = std::get<1>(args);
    } else if constexpr (N == 1) {
        c.propCode = std::get<1>(args);
        const void* v = std::get<2>(args);
        // Text properties copy the string; any other non-null value is read as an int32_t.
        if (v != nullptr && oa_PropKind(c.propCode) == OA_PROP_KIND_TEXT)
            c.propText = static_cast<const char*>(v);
        else if (v != nullptr)
            c.propInt = Read<int32_t>(static_cast<const unsigned char*>(v));
    } else if constexpr (N == 11 || N == 17 || N == 45) {
        // Prepare, NativeSql and AllocPrepare carry their text as the second argument.
        c.text = Text(std::get<1>(args));
    } else if constexpr (N == 12) {
        // Captured before the slot runs, because the slot may take or change the dataset.
        c.values = Values(std::get<1>(args));
    } else if constexpr (N == 18 || N == 65) {
        // Count at argument 1, descriptions at argument 2.
        c.descs = Descs(std::get<1>(args), std::get<2>(args));
    } else if constexpr (N == 19) {
        // The number of rows asked for; After adds how many came back.
        c.fetchRows = std::get<1>(args);
    } else if constexpr (N == 43 || N == 44 || N == 52 || N == 54) {
        // The execute variants share one layout: text, values, description count and descriptions
        // as arguments 1 to 4.
        c.text = Text(std::get<1>(args));
        c.values = Values(std::get<2>(args));
        c.descs = Descs(std::get<3>(args), std::get<4>(args));
    } else if constexpr (N == 49) {
        // Argument 1 counts the statements in the array at argument 2; each keeps its own text,
        // descriptions and values.
        const OA_BATCHSTMT* stmts = std::get<2>(args);
        for (uint16_t i = 0; stmts != nullptr && i < std::get<1>(args); ++i)
            c.batch.push_back({Text(stmts[i].text), Descs(stmts[i].descCount, stmts[i].descs), Values(stmts[i].values)});
    }
}

template <int N, typename... A>
void After(RecordedCall& c, const A&... a) {
    [[maybe_unused]] auto args = std::tie(a...);
    // A failed or injected call may have written no outputs, so nothing is read back from it.
    if (c.rc != 0 || c.injected)
        return;
    if constexpr (N == 0) {
        // Buffer at argument 2, length at 3: text stops at a NUL within the length, and an integer
        // needs at least 4 bytes.
        auto* buf = static_cast<const char*>(std::get<2>(args));
        const int32_t len = std::get<3>(args);
        if (buf != nullptr && oa_PropKind(c.propCode) == OA_PROP_KIND_TEXT && len > 0)
            c.propText = std::string(buf, strnlen(buf, static_cast<size_t>(len)));
        else if (buf != nullptr && len >= 4)
            c.propInt = Read<int32_t>(reinterpret_cast<const unsigned char*>(buf));
    } else if constexpr (N == 3 || N == 7) {
        // OpenServer and AllocStmt return the new handle through argument 1, Connect through 2 and
        // AllocPrepare through 4; the tests take the agent statement from AllocStmt's entry.
        if (std::get<1>(args) != nullptr)
            c.outHandle = *std::get<1>(args);
    } else if constexpr (N == 5) {
        if (std::get<2>(args) != nullptr)
            c.outHandle = *std::get<2>(args);
    } else if constexpr (N == 45) {
        if (std::get<4>(args) != nullptr)
            c.outHandle = *std::get<4>(args);
    } else if constexpr (N == 19) {
        // The rows the block holds after the fetch; the tests sum this over successful fetches.
        if (const DATASET* block = std::get<2>(args))
            c.rowsFetched = block->rowsUsed;
    }
}

}  // namespace

// The trampolines' side of the recorder: noting, injecting, forwarding.
struct RecordingTable::Impl {
    // The arguments by reference: a dataset owner the call carries stays the trampoline's
    // until forward moves it on (an injected failure frees it, as a refusing slot would).
    template <int N, typename Forward, typename... A>
    static int Run(RecordingTable& r, Forward forward, const A&... a) {
        // Every slot takes its handle first except OpenServer, whose entry keeps handle 0.
        RecordedCall c;
        c.slot = N;
        if constexpr (N != 3)
            c.handle = std::get<0>(std::tie(a...));
        Before<N>(c, a...);
        std::optional<Failure> hit;
        size_t at = 0;
        uint64_t generation = 0;
        {
            std::lock_guard<std::mutex> guard(r.lock_);
            // Every armed failure for this slot counts the call even after another hit, so
            // counters stay in step; the first matching one decides, at its from-th call or, when
            // every is set, each call after that as well.
            for (Armed& f : r.failures_) {
                if (f.f.slot != N)
                    continue;
                ++f.seen;
                if (!hit && (f.seen == f.f.from || (f.f.every && f.seen > f.f.from)))
                    hit = f.f;
            }
            if (hit) {
                // The slot is not called: the failure's code is the result.
                c.injected = true;
                c.rc = hit->code;
            }
            // The entry goes in at the call's start, so that calls made from inside it
            // come after it.
            at = r.calls_.size();
            generation = r.generation_;
            r.calls_.push_back(c);
        }
        if (hit) {
            // With post the code goes on the handle's error list, as a real failure would leave
            // it; without it the caller gets only the code, which the tests' silent case checks.
            if (hit->post)
                OA_ErrPost(oa_ErrListOf(c.handle), hit->code);
        } else {
            // The lock is not held here, so calls made from inside the slot can enter Run and
            // record themselves.
            c.rc = forward();
        }
        After<N>(c, a...);
        c.done = true;
        const int rc = c.rc;
        // Write-back goes to the index taken at the start, the entry's place in call order.
        std::lock_guard<std::mutex> guard(r.lock_);
        if (generation == r.generation_)  // a Clear() meanwhile took the entry away
            r.calls_[at] = std::move(c);
        return rc;
    }
};

namespace {

// Declared only; the specialization below takes the argument types from the member's function
// pointer type.
template <int I, int N, auto M, typename F>
struct TrampOf;

template <int I, int N, auto M, typename... A>
struct TrampOf<I, N, M, int (*OA_OPTABLE::*)(A...)> {
    // Call has exactly the slot's signature, so its address can sit in the table.
    static int Call(A... a) {
        // Both are loaded on every call, so a trampoline that outlives its recorder just forwards.
        const OA_OPTABLE* inner = g_instances[I].inner.load();
        RecordingTable* r = g_instances[I].rec.load();
        // The arguments are moved on, so an owner type passes to the inner slot; with no inner
        // table or an empty slot the result is 43 and nothing is called.
        auto forward = [&] { return inner != nullptr && inner->*M != nullptr ? (inner->*M)(std::move(a)...) : 43; };
        if (r == nullptr)
            return forward();
        return RecordingTable::Impl::Run<N>(*r, forward, a...);
    }
};

// One distinct function per instance and slot.
template <int I, int N, auto M>
using Tramp = TrampOf<I, N, M, decltype(M)>;

// A slot empty in inner stays empty here, so a caller testing a slot for null, as the batch test
// does, sees the inner table's shape; a null inner gives an all-null table.
template <int I>
OA_OPTABLE Build(const OA_OPTABLE* inner) {
    OA_OPTABLE t{};
    if (inner == nullptr)
        return t;
#define REC_SET(n, m) t.m = inner->m != nullptr ? &Tramp<I, n, &OA_OPTABLE::m>::Call : nullptr;
    REC_SLOTS(REC_SET)
#undef REC_SET
    return t;
}

// Maps the runtime index onto a template instantiation; the static_assert keeps the cases in step
// with kInstances.
OA_OPTABLE BuildFor(int index, const OA_OPTABLE* inner) {
    static_assert(RecordingTable::kInstances == 3, "one case per instance");
    switch (index) {
    case 0: return Build<0>(inner);
    case 1: return Build<1>(inner);
    default: return Build<2>(inner);
    }
}

// The recorder wraps whatever DrvBindOpTable bound and is installed in its place, so it sees every
// call the driver makes through the holder.
template <int I>
int FrontBind(OA_OPHOLDER* holder) {
    int rc = DrvBindOpTable(holder);
    RecordingTable* r = g_instances[I].rec.load();
    if (rc == 0 && r != nullptr) {
        r->Wrap(holder->ops);
        r->Install(holder);
    }
    return rc;
}

// The agent's table is wrapped first and the cursor library's hook goes on afterwards, so the hook
// sits in front of the recorder and the log shows what the library passes to the agent; reversing
// the order would record the library instead.
template <int I>
int BehindBind(OA_OPHOLDER* holder) {
    int rc = OA_BindOpTable(holder);
    RecordingTable* r = g_instances[I].rec.load();
    if (rc == 0 && r != nullptr) {
        r->Wrap(holder->ops);
        r->Install(holder);
    }
    // The hook is applied even when no recorder is live.
    if (rc == 0)
        SCR_HookOpTable(holder);
    return rc;
}

// Binders are plain function pointers, so the instance index chooses the function instead of a
// bound recorder.
constexpr RecordingTable::Binder kFrontBinders[] = {FrontBind<0>, FrontBind<1>, FrontBind<2>};
constexpr RecordingTable::Binder kBehindBinders[] = {BehindBind<0>, BehindBind<1>, BehindBind<2>};

std::string Quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// A description renders as "sql 4/c -16/10,0/kind 1", with "/name" appended when it has one.
std::string RenderDescs(const std::vector<RecordedDesc>& descs) {
    std::string out = "[";
    for (size_t i = 0; i < descs.size(); ++i) {
        const RecordedDesc& d = descs[i];
        if (i != 0)
            out += " ";
        out += "sql " + std::to_string(d.sqlType) + "/c " + std::to_string(d.cType) + "/" + std::to_string(d.size) +
               "," + std::to_string(d.scale) + "/kind " + std::to_string(d.kind);
        if (!d.name.empty())
            out += "/" + d.name;
    }
    return out + "]";
}

// Rows {{"1","one"},{"2","NULL"}} render as types[...] (1, one) (2, NULL).
std::string RenderValues(const RecordedDataset& v) {
    std::string out = "types[";
    for (size_t i = 0; i < v.types.size(); ++i)
        out += (i != 0 ? " " : "") + std::to_string(v.types[i]);
    out += "]";
    for (const auto& row : v.rows) {
        out += " (";
        for (size_t i = 0; i < row.size(); ++i)
            out += (i != 0 ? ", " : "") + row[i];
        out += ")";
    }
    return out;
}

}  // namespace

// One entry per row; a row too short for column c gives "?".
std::vector<std::string> RecordedDataset::Column(size_t c) const {
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.push_back(c < row.size() ? row[c] : "?");
    return out;
}

// Rows stop at both rowsUsed and rowsAllocated; a null dataset gives no types and no rows.
RecordedDataset RecordDataset(const DATASET* ds) {
    RecordedDataset out;
    if (ds == nullptr)
        return out;
    for (uint16_t c = 0; c < ds->colsUsed; ++c)
        out.types.push_back(ds->cols[c].type);
    for (int32_t r = 0; r < ds->rowsUsed && r < ds->rowsAllocated; ++r) {
        std::vector<std::string> row;
        for (uint16_t c = 0; c < ds->colsUsed; ++c)
            row.push_back(Cell(ds->cols[c], r));
        out.rows.push_back(std::move(row));
    }
    return out;
}

// Slots outside the table print as "?".
const char* SlotName(int slot) {
    return slot >= 0 && slot < OA_OPTABLE_SLOTS ? kSlotNames[slot] : "?";
}

// One line per call: slot number, name and hex handle, then each captured part only when present;
// rows= appears only when fetchRows is non-negative.
std::string RecordedCall::Render() const {
    char head[96];
    std::snprintf(head, sizeof head, "slot %d %s h=%X", slot, SlotName(slot), handle);
    std::string out = head;
    if (slot == 0 || slot == 1) {
        char code[16];
        std::snprintf(code, sizeof code, "%08X", propCode);
        out += std::string(" prop ") + code;
        if (propInt)
            out += "=" + std::to_string(*propInt);
        if (propText)
            out += "=" + Quoted(*propText);
    }
    if (text)
        out += " text=" + Quoted(*text);
    if (values)
        out += " values=" + RenderValues(*values);
    if (!descs.empty())
        out += " descs=" + RenderDescs(descs);
    for (size_t i = 0; i < batch.size(); ++i) {
        out += " {" + std::to_string(i) + ": " + (batch[i].text ? Quoted(*batch[i].text) : "prepared");
        if (batch[i].values)
            out += " values=" + RenderValues(*batch[i].values);
        if (!batch[i].descs.empty())
            out += " descs=" + RenderDescs(batch[i].descs);
        out += "}";
    }
    if (fetchRows >= 0)
        out += " rows=" + std::to_string(fetchRows) + " fetched=" + std::to_string(rowsFetched);
    if (outHandle != 0) {
        char h[16];
        std::snprintf(h, sizeof h, "%X", outHandle);
        out += std::string(" out=") + h;
    }
    // A call whose slot had not returned when rendered shows "(running)" in place of its result.
    out += done ? " -> " + std::to_string(rc) : std::string(" (running)");
    if (injected)
        out += " injected";
    return out;
}

// Claims the first free instance under g_instancesLock before wrapping inner.
RecordingTable::RecordingTable(const OA_OPTABLE* inner) : inner_(nullptr) {
    {
        std::lock_guard<std::mutex> guard(g_instancesLock);
        for (int i = 0; i < kInstances && index_ < 0; ++i) {
            if (g_instances[i].rec.load() == nullptr) {
                index_ = i;
                g_instances[i].rec.store(this);
            }
        }
    }
    // A fourth live recorder has no instance to use, so the process aborts.
    if (index_ < 0) {
        std::fprintf(stderr, "RecordingTable: all %d instances are in use\n", kInstances);
        std::abort();
    }
    Wrap(inner);
}

// Only the recorder pointer is cleared: the instance's table and inner stay, so holders still
// pointing at the table keep forwarding.
RecordingTable::~RecordingTable() {
    std::lock_guard<std::mutex> guard(g_instancesLock);
    g_instances[index_].rec.store(nullptr);
}

// Rebuilds the instance's table in place for the new inner; its address stays the same, and the
// binders call this with the table they just bound.
void RecordingTable::Wrap(const OA_OPTABLE* inner) {
    inner_ = inner;
    g_instances[index_].inner.store(inner);
    table_ = &g_instances[index_].table;
    *table_ = BuildFor(index_, inner);
}

// Each binder reaches this recorder through its instance index.
RecordingTable::Binder RecordingTable::FrontBinder() const {
    return kFrontBinders[index_];
}

RecordingTable::Binder RecordingTable::BehindBinder() const {
    return kBehindBinders[index_];
}

// Returns a copy taken under the lock, so the caller reads a snapshot while trampolines append.
std::vector<RecordedCall> RecordingTable::Calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

std::vector<RecordedCall> RecordingTable::CallsOf(int slot) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<RecordedCall> out;
    for (const RecordedCall& c : calls_)
        if (c.slot == slot)
            out.push_back(c);
    return out;
}

std::vector<int> RecordingTable::Slots() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<int> out;
    for (const RecordedCall& c : calls_)
        out.push_back(c.slot);
    return out;
}

// Slot -1 takes every slot; both a call's own text and its batch statements' texts are collected,
// skipping those without text.
std::vector<std::string> RecordingTable::Texts(int slot) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> out;
    for (const RecordedCall& c : calls_) {
        if (slot != -1 && c.slot != slot)
            continue;
        if (c.text)
            out.push_back(*c.text);
        for (const RecordedBatchStmt& s : c.batch)
            if (s.text)
                out.push_back(*s.text);
    }
    return out;
}

size_t RecordingTable::Count(int slot) const {
    std::lock_guard<std::mutex> guard(lock_);
    size_t n = 0;
    for (const RecordedCall& c : calls_)
        n += c.slot == slot ? 1 : 0;
    return n;
}

std::string RecordingTable::Render() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::string out;
    for (size_t i = 0; i < calls_.size(); ++i)
        out += "#" + std::to_string(i) + " " + calls_[i].Render() + "\n";
    return out;
}

// Increments the generation that Run checks before writing back an entry it stored before the
// clear.
void RecordingTable::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.clear();
    ++generation_;
}

// The new failure starts counting at the next call of its slot and stays armed until
// ClearFailures.
void RecordingTable::Inject(const Failure& f) {
    std::lock_guard<std::mutex> guard(lock_);
    failures_.push_back({f, 0});
}

// Drops every armed failure along with its call counter.
void RecordingTable::ClearFailures() {
    std::lock_guard<std::mutex> guard(lock_);
    failures_.clear();
}

}  // namespace rec
