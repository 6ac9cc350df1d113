// The type-union tables; see zdsqlCondExp_TypeUnion.h. Rows and columns
// follow the order of TzdFieldType; the comment in front of a row names
// the type so far, the column heads the next branch's type.
#include "engine/sql/expressions/zdsqlCondExp_TypeUnion.h"

namespace {

// Short names of the 31 types, so that a row fits a line.
constexpr TzdFieldType Boo = zdtBoolean;
// As the type so far, Chr gives way to the next branch in each pair it may form: WCh, Mem, SSt,
// NSt, WSt or WMe becomes the result, and only Chr with Chr stays Chr.
constexpr TzdFieldType Chr = zdtChar;
// The WCh row admits only WCh, while the WCh column is open to seven rows. Chr followed by WCh
// gives WCh, but SSt, NSt, WSt, Mem and WMe absorb it and keep their own type.
constexpr TzdFieldType WCh = zdtWideChar;
// U8 is not the result of any allowed pair: even U8 with U8 gives U16. A signed partner moves the
// union to a signed type, so U8 followed by I8 gives I16, which holds both 0..255 and -128..127.
constexpr TzdFieldType U8 = zdtByte;
// U16 followed by I8 or I16 gives I32, since 65535 does not fit a signed 16-bit type. With U8 or
// another U16 it stays U16.
constexpr TzdFieldType U16 = zdtWord16;
// U32 followed by any of the four signed integers gives I64, the narrowest signed type here that
// holds 4294967295. With the unsigned types and Inc it stays U32.
constexpr TzdFieldType U32 = zdtWord32;
// The lookup depends on branch order: I8 followed by U8 gives I32, whereas U8 followed by I8 gives
// I16. Mirroring one half of the table onto the other would therefore change result types.
constexpr TzdFieldType I8 = zdtInt8;
// I16 absorbs I8 and stays I16, but goes to I32 for U8 and U16, and to I64 for U32 and Inc.
constexpr TzdFieldType I16 = zdtInt16;
// I32 already covers the full range of U8 and U16, so those leave it unchanged; U32 and Inc lift
// it to I64.
constexpr TzdFieldType I32 = zdtInt32;
// I64 is the ceiling of the integer types: every integer partner, U32 and Inc included, leaves it
// I64. Followed by Sgl it gives Dbl, where the narrower integers give Sgl.
constexpr TzdFieldType I64 = zdtInt64;
// Inc takes part as a number but is not the result of any allowed pair. Inc with Inc gives U32,
// Inc followed by a signed integer gives I64, and Inc followed by Sgl gives Dbl.
constexpr TzdFieldType Inc = zdtAutoInc;
// Once the type so far is Sgl, later integers do not widen it: Sgl followed by I64 stays Sgl,
// although I64 followed by Sgl gives Dbl. Bcd or Fmt after Sgl gives Dbl.
constexpr TzdFieldType Sgl = zdtSingle;
// Dbl holds against integers, Sgl, Bcd and Fmt coming after it, and yields to Ext, Cur and Rev.
constexpr TzdFieldType Dbl = zdtDouble;
// Ext is the widest of the three floating types and also stays Ext when Bcd or Fmt follows; only
// Cur and Rev replace it.
constexpr TzdFieldType Ext = zdtExtended;
// Cur wins over the integers and over Sgl, Dbl and Ext in either order, so a union of Ext and Cur
// is Cur. It yields to Bcd and Fmt, whichever side they are on, and to a following Rev.
constexpr TzdFieldType Cur = zdtCurrency;
// Dat, like Tim, Arr, Gid and Boo, pairs only with itself: its row and its column each hold a
// single 1, on the diagonal.
constexpr TzdFieldType Dat = zdtDate;
constexpr TzdFieldType Tim = zdtTime;
// The DTm row admits only DTm, so DTm followed by Ivl is refused, while the reverse order is
// allowed.
constexpr TzdFieldType DTm = zdtDateTime;
// Ivl accepts a following DTm and stays Ivl; apart from Ivl itself that is its only partner.
constexpr TzdFieldType Ivl = zdtInterval;
// Blb pairs only with Blb and Gfx, not with the text blobs Mem and WMe. Mixed with Gfx, the result
// is Gfx in both orders.
constexpr TzdFieldType Blb = zdtBlob;
// Mem sits with the character types and absorbs them when they follow it, even WSt and WCh; only
// WMe turns it into WMe. In the opposite order, WSt followed by Mem gives WMe.
constexpr TzdFieldType Mem = zdtBlobMemo;
constexpr TzdFieldType Gfx = zdtBlobGraphic;
constexpr TzdFieldType Arr = zdtByteArray;
// SSt keeps its type against Chr and WCh but gives way to NSt, WSt, Mem and WMe when one of them
// follows.
constexpr TzdFieldType SSt = zdtShortString;
// NSt wins over SSt in either order, and yields to WSt, Mem and WMe.
constexpr TzdFieldType NSt = zdtNullString;
// WSt stays WSt with the other strings and single characters; a following Mem or WMe gives WMe,
// which keeps the text wide.
constexpr TzdFieldType WSt = zdtWideString;
// The Rev column gives Rev in every numeric row, but the Rev row gives the other type: U8 followed
// by Rev is Rev, while Rev followed by U8 is U32 and Rev followed by I8 is I64.
constexpr TzdFieldType Rev = zdtRecRev;
constexpr TzdFieldType Gid = zdtGuid;
// Bcd absorbs the integers and Cur, but loses to floating types: followed by Sgl or Dbl it gives
// Dbl, followed by Ext it gives Ext. Fmt replaces it in both orders.
constexpr TzdFieldType Bcd = zdtBCD;
// WMe is the top of the character group: each partner it may have leaves it WMe, and each row that
// allows it as the next type turns into WMe.
constexpr TzdFieldType WMe = zdtBlobWideMemo;
// Fmt as the type so far holds even against floating types, unlike Bcd: Fmt followed by Sgl stays
// Fmt, although Sgl followed by Fmt gives Dbl. Only a following Rev replaces it.
constexpr TzdFieldType Fmt = zdtFmtBCD;

}  // namespace

// clang-format off
const bool zdSqlTypeUnionAllowed[kzdFieldTypeCount][kzdFieldTypeCount] = {
//             Boo  Chr  WCh   U8  U16  U32   I8  I16  I32  I64  Inc  Sgl  Dbl  Ext  Cur  Dat  Tim  DTm  Ivl  Blb  Mem  Gfx  Arr  SSt  NSt  WSt  Rev  Gid  Bcd  WMe  Fmt
    /* Boo */ {  1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0},
    /* Chr */ {  0,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   0,   1,   1,   1,   0,   0,   0,   1,   0},
    /* WCh */ {  0,   0,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0},
    /*  U8 */ {  0,   0,   0,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   1,   0,   1},
    /* U16 */ {  0,   0,   0,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   1,   0,   1},
    /* U32 */ {  0,   0,   0,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   1,   0,   1},
    /*  I8 */ {  0,   0,   0,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   1,   0,   1},
    /* I16 */ {  0,   0,   0,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   1,   0,   1},
    /* I32 */ {  0,   0,   0,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   1,   0,   1},
    /* I64 */ {  0,   0,   0,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   1,   0,   1},
    /* Inc */ {  0,   0,   0,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   1,   0,   1},
    /* Sgl */ {  0,   0,   0,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   1,   0,   1},
    /* Dbl */ {  0,   0,   0,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   1,   0,   1},
    /* Ext */ {  0,   0,   0,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   1,   0,   1},
    /* Cur */ {  0,   0,   0,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   1,   0,   1},
    /* Dat */ {  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0},
    /* Tim */ {  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0},
    /* DTm */ {  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0},
    /* Ivl */ {  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0},
    /* Blb */ {  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0},
    /* Mem */ {  0,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   0,   1,   1,   1,   0,   0,   0,   1,   0},
    /* Gfx */ {  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0},
    /* Arr */ {  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   0,   0,   0,   0,   0,   0,   0},
    /* SSt */ {  0,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   0,   1,   1,   1,   0,   0,   0,   1,   0},
    /* NSt */ {  0,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   0,   1,   1,   1,   0,   0,   0,   1,   0},
    /* WSt */ {  0,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   0,   1,   1,   1,   0,   0,   0,   1,   0},
    /* Rev */ {  0,   0,   0,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   1,   0,   1},
    /* Gid */ {  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   0,   0},
    /* Bcd */ {  0,   0,   0,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   1,   0,   1},
    /* WMe */ {  0,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   0,   1,   1,   1,   0,   0,   0,   1,   0},
    /* Fmt */ {  0,   0,   0,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   0,   1,   0,   1},
};

// A pair that may not meet keeps the type so far (the entry is never read).
const TzdFieldType zdSqlTypeUnionResult[kzdFieldTypeCount][kzdFieldTypeCount] = {
//             Boo  Chr  WCh   U8  U16  U32   I8  I16  I32  I64  Inc  Sgl  Dbl  Ext  Cur  Dat  Tim  DTm  Ivl  Blb  Mem  Gfx  Arr  SSt  NSt  WSt  Rev  Gid  Bcd  WMe  Fmt
    /* Boo */ {Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo, Boo},
    /* Chr */ {Chr, Chr, WCh, Chr, Chr, Chr, Chr, Chr, Chr, Chr, Chr, Chr, Chr, Chr, Chr, Chr, Chr, Chr, Chr, Chr, Mem, Chr, Chr, SSt, NSt, WSt, Chr, Chr, Chr, WMe, Chr},
    /* WCh */ {WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh},
    /*  U8 */ { U8,  U8,  U8, U16, U16, U32, I16, I16, I32, I64, U32, Sgl, Dbl, Ext, Cur,  U8,  U8,  U8,  U8,  U8,  U8,  U8,  U8,  U8,  U8,  U8, Rev,  U8, Bcd,  U8, Fmt},
    /* U16 */ {U16, U16, U16, U16, U16, U32, I32, I32, I32, I64, U32, Sgl, Dbl, Ext, Cur, U16, U16, U16, U16, U16, U16, U16, U16, U16, U16, U16, Rev, U16, Bcd, U16, Fmt},
    /* U32 */ {U32, U32, U32, U32, U32, U32, I64, I64, I64, I64, U32, Sgl, Dbl, Ext, Cur, U32, U32, U32, U32, U32, U32, U32, U32, U32, U32, U32, Rev, U32, Bcd, U32, Fmt},
    /*  I8 */ { I8,  I8,  I8, I32, I32, I64,  I8, I16, I32, I64, I64, Sgl, Dbl, Ext, Cur,  I8,  I8,  I8,  I8,  I8,  I8,  I8,  I8,  I8,  I8,  I8, Rev,  I8, Bcd,  I8, Fmt},
    /* I16 */ {I16, I16, I16, I32, I32, I64, I16, I16, I32, I64, I64, Sgl, Dbl, Ext, Cur, I16, I16, I16, I16, I16, I16, I16, I16, I16, I16, I16, Rev, I16, Bcd, I16, Fmt},
    /* I32 */ {I32, I32, I32, I32, I32, I64, I32, I32, I32, I64, I64, Sgl, Dbl, Ext, Cur, I32, I32, I32, I32, I32, I32, I32, I32, I32, I32, I32, Rev, I32, Bcd, I32, Fmt},
    /* I64 */ {I64, I64, I64, I64, I64, I64, I64, I64, I64, I64, I64, Dbl, Dbl, Ext, Cur, I64, I64, I64, I64, I64, I64, I64, I64, I64, I64, I64, Rev, I64, Bcd, I64, Fmt},
    /* Inc */ {Inc, Inc, Inc, U32, U32, U32, I64, I64, I64, I64, U32, Dbl, Dbl, Ext, Cur, Inc, Inc, Inc, Inc, Inc, Inc, Inc, Inc, Inc, Inc, Inc, Rev, Inc, Bcd, Inc, Fmt},
    /* Sgl */ {Sgl, Sgl, Sgl, Sgl, Sgl, Sgl, Sgl, Sgl, Sgl, Sgl, Sgl, Sgl, Dbl, Ext, Cur, Sgl, Sgl, Sgl, Sgl, Sgl, Sgl, Sgl, Sgl, Sgl, Sgl, Sgl, Rev, Sgl, Dbl, Sgl, Dbl},
    /* Dbl */ {Dbl, Dbl, Dbl, Dbl, Dbl, Dbl, Dbl, Dbl, Dbl, Dbl, Dbl, Dbl, Dbl, Ext, Cur, Dbl, Dbl, Dbl, Dbl, Dbl, Dbl, Dbl, Dbl, Dbl, Dbl, Dbl, Rev, Dbl, Dbl, Dbl, Dbl},
    /* Ext */ {Ext, Ext, Ext, Ext, Ext, Ext, Ext, Ext, Ext, Ext, Ext, Ext, Ext, Ext, Cur, Ext, Ext, Ext, Ext, Ext, Ext, Ext, Ext, Ext, Ext, Ext, Rev, Ext, Ext, Ext, Ext},
    /* Cur */ {Cur, Cur, Cur, Cur, Cur, Cur, Cur, Cur, Cur, Cur, Cur, Cur, Cur, Cur, Cur, Cur, Cur, Cur, Cur, Cur, Cur, Cur, Cur, Cur, Cur, Cur, Rev, Cur, Bcd, Cur, Fmt},
    /* Dat */ {Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat, Dat},
    /* Tim */ {Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim, Tim},
    /* DTm */ {DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm, DTm},
    /* Ivl */ {Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl, Ivl},
    /* Blb */ {Blb, Blb, Blb, Blb, Blb, Blb, Blb, Blb, Blb, Blb, Blb, Blb, Blb, Blb, Blb, Blb, Blb, Blb, Blb, Blb, Blb, Gfx, Blb, Blb, Blb, Blb, Blb, Blb, Blb, Blb, Blb},
    /* Mem */ {Mem, Mem, Mem, Mem, Mem, Mem, Mem, Mem, Mem, Mem, Mem, Mem, Mem, Mem, Mem, Mem, Mem, Mem, Mem, Mem, Mem, Mem, Mem, Mem, Mem, Mem, Mem, Mem, Mem, WMe, Mem},
    /* Gfx */ {Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx, Gfx},
    /* Arr */ {Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr, Arr},
    /* SSt */ {SSt, SSt, SSt, SSt, SSt, SSt, SSt, SSt, SSt, SSt, SSt, SSt, SSt, SSt, SSt, SSt, SSt, SSt, SSt, SSt, Mem, SSt, SSt, SSt, NSt, WSt, SSt, SSt, SSt, WMe, SSt},
    /* NSt */ {NSt, NSt, NSt, NSt, NSt, NSt, NSt, NSt, NSt, NSt, NSt, NSt, NSt, NSt, NSt, NSt, NSt, NSt, NSt, NSt, Mem, NSt, NSt, NSt, NSt, WSt, NSt, NSt, NSt, WMe, NSt},
    /* WSt */ {WSt, WSt, WSt, WSt, WSt, WSt, WSt, WSt, WSt, WSt, WSt, WSt, WSt, WSt, WSt, WSt, WSt, WSt, WSt, WSt, WMe, WSt, WSt, WSt, WSt, WSt, WSt, WSt, WSt, WMe, WSt},
    /* Rev */ {Rev, Rev, Rev, U32, U32, U32, I64, I64, I64, I64, I64, Sgl, Dbl, Ext, Cur, Rev, Rev, Rev, Rev, Rev, Rev, Rev, Rev, Rev, Rev, Rev, Rev, Rev, Bcd, Rev, Fmt},
    /* Gid */ {Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid, Gid},
    /* Bcd */ {Bcd, Bcd, Bcd, Bcd, Bcd, Bcd, Bcd, Bcd, Bcd, Bcd, Bcd, Dbl, Dbl, Ext, Bcd, Bcd, Bcd, Bcd, Bcd, Bcd, Bcd, Bcd, Bcd, Bcd, Bcd, Bcd, Rev, Bcd, Bcd, Bcd, Fmt},
    /* WMe */ {WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe, WMe},
    /* Fmt */ {Fmt, Fmt, Fmt, Fmt, Fmt, Fmt, Fmt, Fmt, Fmt, Fmt, Fmt, Fmt, Fmt, Fmt, Fmt, Fmt, Fmt, Fmt, Fmt, Fmt, Fmt, Fmt, Fmt, Fmt, Fmt, Fmt, Rev, Fmt, Fmt, Fmt, Fmt},
};
// clang-format on

namespace {

// The enum values serve directly as indices with no range check, so both arguments must lie in
// 0..kzdFieldTypeCount-1. Inserting or reordering a TzdFieldType value means changing rows and
// columns of both tables alike. The first argument is the type so far, and swapping the two can
// change the answer.
bool Allowed(TzdFieldType aRow, TzdFieldType aColumn) { return zdSqlTypeUnionAllowed[aRow][aColumn]; }
// Ask Allowed first: for a refused pair this still returns an ordinary type, such as Boo for Boo
// and Chr, with nothing to mark the refusal. Taking one branch after another, I32, U32, Sgl goes
// I32 to I64 to Dbl, while U32, Sgl, I32 goes to Sgl and stays there.
TzdFieldType Result(TzdFieldType aRow, TzdFieldType aColumn) { return zdSqlTypeUnionResult[aRow][aColumn]; }

// The functions are bound by position, the permission test first and the result lookup second.
// Their addresses are constant expressions, so the object is ready before any dynamic
// initialization runs and can be used from other static initializers.
constexpr TzdSqlTypeUnionTables kTables{&Allowed, &Result};

}  // namespace

// Each call returns the same object with static storage, so a caller may keep the reference and
// must not free it.
const TzdSqlTypeUnionTables& zdSqlTypeUnionTables() { return kTables; }
