// Blob pieces, blobs and compressed content.
#include "data/storage/blob.h"

#include "data/storage/memutils.h"

#include "core/codepage.h"
#include "core/exception.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace data {

namespace {

// Content counts as compressed by these bytes alone, checked at the start of the first piece; no
// flag is kept beside them. Changing one would make content compressed earlier read as plain
// bytes.
constexpr uint8_t kSignature[16] = {0x39, 0x8C, 0x9D, 0xF1, 0x58, 0x55, 0x49, 0x38,
                                    0xA6, 0x52, 0x87, 0xCE, 0xE0, 0xC6, 0xDA, 0x7E};
constexpr uint32_t kCompressedHeader = 20;
constexpr uint32_t kCompressThreshold = 50;
// Deflate never expands data by more than this factor: a larger stored size is no stream of ours.
constexpr uint64_t kMaxInflation = 1032;

// Callers carry on after a check without a return of their own, so this must never come back.
[[noreturn]] void Fail(const char16_t* message)
{
    core::AssertFailed(message, __FILE__, __LINE__);
}

// Tells whether one UTF-16 unit may take more than one ANSI byte. When it is false, callers count
// exactly one byte per unit and need not read the content.
bool IsMultiByteCodePage()
{
    const unsigned codePage = core::SystemAnsiCodePage();
    return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
}

} // namespace

// ---- TCRBlobData: pieces ------------------------------------------------------------------------

void TCRBlobData::AllocPiece(TPieceHeader*& Piece, uint32_t Size)
{
    // A new piece has room for at least one byte; callers with nothing to store must leave before
    // this. ReallocPiece treats zero differently and frees the piece.
    if (Size == 0)
        Fail(u"Assertion failure");
    // Header and bytes are one block, so PieceData is plain address arithmetic and a single free
    // releases both.
    Piece = static_cast<TPieceHeader*>(Marshal::AllocHGlobal(sizeof(TPieceHeader) + Size));
    // A piece starts unlinked. While Blob is 0, FreePiece skips the unlinking, so a caller can
    // drop a half-filled piece without touching any list.
    Piece->Blob = 0;
    Piece->Size = Size;
    Piece->Used = 0;
    Piece->Prev = Piece->Next = nullptr;
    Piece->Test = 0;
}

// Changes the capacity of a linked or unlinked piece. The block may move, so the caller's pointer
// and whatever points at the piece in the list are set anew; any other copy of the old pointer is
// stale afterwards.
void TCRBlobData::ReallocPiece(TPieceHeader*& Piece, uint32_t Size)
{
    if (Size == 0) {
        FreePiece(Piece);
        Piece = nullptr;
        return;
    }
    if (Size == Piece->Size)
        return;
    auto* moved = static_cast<TPieceHeader*>(Marshal::ReallocHGlobal(Piece, sizeof(TPieceHeader) + Size));
    moved->Size = Size;
    // Shrinking cuts the content too: a piece with 100 bytes used, resized to 60, keeps its first
    // 60.
    moved->Used = std::min(moved->Used, Size);
    if (moved->Blob) {
        if (moved->Prev)
            moved->Prev->Next = moved;
        else
            FFirstPiece = moved;
        if (moved->Next)
            moved->Next->Prev = moved;
    }
    Piece = moved;
}

// A linked piece is taken out of its list first, so it can be freed only through the data object
// that owns it.
void TCRBlobData::FreePiece(TPieceHeader* Piece)
{
    if (Piece->Blob)
        DeletePiece(Piece);
    Marshal::FreeHGlobal(Piece);
}

// Passes ownership of an unlinked piece to this object, which frees it in FreeAll. The end is
// found by walking the list, as no tail pointer is kept.
void TCRBlobData::AppendPiece(TPieceHeader* Piece)
{
    Piece->Blob = Identity();
    Piece->Next = nullptr;
    if (!FFirstPiece) {
        Piece->Prev = nullptr;
        FFirstPiece = Piece;
        return;
    }
    TPieceHeader* last = FFirstPiece;
    while (last->Next)
        last = last->Next;
    last->Next = Piece;
    Piece->Prev = last;
}

void TCRBlobData::DeletePiece(TPieceHeader* Piece)
{
    // With another object's piece, the code below could overwrite this object's FFirstPiece with a
    // link from a foreign list.
    if (Piece->Blob != Identity())
        Fail(u"Assertion failure");
    if (Piece->Prev)
        Piece->Prev->Next = Piece->Next;
    else
        FFirstPiece = Piece->Next;
    if (Piece->Next)
        Piece->Next->Prev = Piece->Prev;
    // The piece is free-standing again, fit for AppendPiece or FreePiece.
    Piece->Prev = Piece->Next = nullptr;
    Piece->Blob = 0;
}

// Gives back unused capacity. A piece with nothing in use is freed by ReallocPiece, and Piece
// comes back null.
void TCRBlobData::CompressPiece(TPieceHeader*& Piece)
{
    if (Piece->Used < Piece->Size)
        ReallocPiece(Piece, Piece->Used);
}

int TCRBlobData::PieceCount() const
{
    int n = 0;
    for (TPieceHeader* p = FFirstPiece; p; p = p->Next)
        ++n;
    return n;
}

void TCRBlobData::FreeAll()
{
    // The loop ends because FreePiece unlinks the first piece, which moves FFirstPiece on to the
    // next.
    while (FFirstPiece)
        FreePiece(FFirstPiece);
}

// ---- TCRBlobData: content -----------------------------------------------------------------------

uint32_t TCRBlobData::GetDataSize() const
{
    // Counts bytes in use, not capacity. For compressed content that is the stored size with its
    // header, while the virtual GetSize gives the uncompressed one.
    uint32_t size = 0;
    for (TPieceHeader* p = FFirstPiece; p; p = p->Next)
        size += p->Used;
    return size;
}

// Copies across pieces and returns the number of bytes copied. Count 0 means everything from
// Position on, so callers with an empty buffer must not call it with 0. With two pieces of 10
// bytes, Read(8, 5) takes 2 bytes from the first and 3 from the start of the second.
uint32_t TCRBlobData::Read(uint32_t Position, uint32_t Count, void* Dest)
{
    const uint32_t size = GetDataSize();
    if (!FFirstPiece || Position > size)
        return 0;
    uint32_t want = Count == 0 ? size - Position : std::min(Count, size - Position);
    auto* out = static_cast<uint8_t*>(Dest);
    uint32_t done = 0, start = 0;
    for (TPieceHeader* p = FFirstPiece; p && done < want; p = p->Next) {
        const uint32_t end = start + p->Used;
        // Pieces that end at or before the next wanted byte are passed over, emptied ones among
        // them.
        if (Position + done < end) {
            const uint32_t from = Position + done - start;
            const uint32_t n = std::min(want - done, p->Used - from);
            std::memcpy(out + done, PieceData(p) + from, n);
            done += n;
        }
        start = end;
    }
    return done;
}

// Works in three stages: overwrite bytes in use, fill spare capacity at the end of the content,
// then append new pieces. Content behind the written range stays.
void TCRBlobData::Write(uint32_t Position, uint32_t Count, const void* Source)
{
    if (Count == 0)
        return;
    const uint32_t size = GetDataSize();
    // A position beyond the end is pulled back to it, so no gap arises: writing at 100 into 10
    // bytes appends at 10.
    uint32_t pos = std::min(Position, size);
    const auto* in = static_cast<const uint8_t*>(Source);
    uint32_t done = 0, start = 0, content_end = size;
    for (TPieceHeader* p = FFirstPiece; p && done < Count; p = p->Next) {
        const uint32_t end = start + p->Used;
        if (pos >= start && pos < end) {
            // Overwrites bytes in use.
            const uint32_t from = pos - start;
            const uint32_t n = std::min(Count - done, p->Used - from);
            std::memcpy(PieceData(p) + from, in + done, n);
            done += n;
            pos += n;
        }
        // Only the piece where the content ends may grow; growing an earlier one would shift all
        // bytes behind it. Since content_end moves along, emptied pieces that follow are refilled
        // as well: with 10 of 16 bytes used and then an empty piece of 8, appending 10 bytes puts
        // 6 in the first and 4 in the second.
        if (done < Count && pos == end && end == content_end && p->Used < p->Size) {
            // The end of the content: the rest of this piece's capacity takes more.
            const uint32_t n = std::min(Count - done, p->Size - p->Used);
            std::memcpy(PieceData(p) + p->Used, in + done, n);
            p->Used += n;
            done += n;
            pos += n;
            content_end += n;
        }
        // Uses the count after any growth, so the next piece starts where this one now ends.
        start += p->Used;
    }
    while (done < Count) {
        TPieceHeader* piece = nullptr;
        // Each new piece is allocated to fit. At the default piece size of 65496, 150000 bytes
        // become pieces of 65496, 65496 and 19008, and a later append starts another piece.
        const uint32_t n = std::min(FPieceSize, Count - done);
        AllocPiece(piece, n);
        std::memcpy(PieceData(piece), in + done, n);
        piece->Used = n;
        AppendPiece(piece);
        done += n;
    }
}

void TCRBlobData::SetSize(uint32_t Value)
{
    // The virtual size is compared, so setting compressed content to its own uncompressed size
    // changes nothing.
    const uint32_t size = GetSize();
    if (Value < size) {
        Truncate(Value);
    } else if (Value > size) {
        TPieceHeader* piece = nullptr;
        // Growth is one zero-filled piece for the whole difference, whatever FPieceSize says.
        AllocPiece(piece, Value - size);
        std::memset(PieceData(piece), 0, Value - size);
        piece->Used = Value - size;
        AppendPiece(piece);
    }
}

void TCRBlobData::Clear()
{
    FreeAll();
}

// Cuts the content but keeps the pieces: those behind the cut stay linked with nothing in use, for
// Write to refill or Compress to free. With three pieces of 10, Truncate(15) leaves 10, 5 and 0. A
// size beyond the content changes nothing.
void TCRBlobData::Truncate(uint32_t NewSize)
{
    if (NewSize == 0) {
        Clear();
        return;
    }
    uint32_t start = 0;
    bool cut = false;
    for (TPieceHeader* p = FFirstPiece; p; p = p->Next) {
        const uint32_t used = p->Used;
        if (cut) {
            p->Used = 0;
        } else if (NewSize <= start + used) {
            p->Used = NewSize - start;
            cut = true;
        }
        start += used;
    }
}

// Trims capacity only; it has nothing to do with compressed content.
void TCRBlobData::Compress()
{
    for (TPieceHeader* p = FFirstPiece; p;) {
        // Taken beforehand, because CompressPiece may move or free the piece.
        TPieceHeader* next = p->Next;
        CompressPiece(p);
        p = next;
    }
}

// Joins the content into one piece. Content already in a single piece is left alone, spare
// capacity included.
void TCRBlobData::Defrag()
{
    if (!FFirstPiece || !FFirstPiece->Next)
        return;
    const uint32_t size = GetDataSize();
    // Pieces may be linked yet all empty after a cut, and AllocPiece refuses a size of zero.
    if (size == 0) {
        Clear();
        return;
    }
    TPieceHeader* whole = nullptr;
    AllocPiece(whole, size);
    // The stored bytes as they are: compressed content stays compressed.
    TCRBlobData::Read(0, 0, PieceData(whole));
    whole->Used = size;
    // The new piece is not linked yet, so clearing frees only the old ones, whose bytes have been
    // copied by now.
    Clear();
    AppendPiece(whole);
}

void TCRBlobData::CopyTo(TCRBlobData& Dest)
{
    // Dest must be another object, since its content goes first. An empty source leaves it empty.
    Dest.Clear();
    const uint32_t size = GetDataSize();
    if (size == 0)
        return;
    TPieceHeader* copy = nullptr;
    AllocPiece(copy, size);
    TCRBlobData::Read(0, 0, PieceData(copy));
    copy->Used = size;
    // The existing pieces go over to Dest as they are.
    Dest.FFirstPiece = FFirstPiece;
    // Each piece must carry its new owner's identity, or DeletePiece in Dest would refuse to
    // release it.
    for (TPieceHeader* p = FFirstPiece; p; p = p->Next)
        p->Blob = Dest.Identity();
    // Must come before AppendPiece, which would otherwise hang the copy on the chain that Dest now
    // owns.
    FFirstPiece = nullptr;
    AppendPiece(copy);
}

int TCRBlobData::GetSizeAnsi()
{
    const uint32_t size = GetSize();
    if (!IsMultiByteCodePage())
        return int(size / 2);
    std::vector<core::Char> units(size / 2);
    Read(0, uint32_t(units.size() * 2), units.data());
    int total = 0;
    for (core::Char unit : units)
        total += int(core::ToAnsi(core::StringView(&unit, 1)).size());
    return total;
}

int TCRBlobData::TranslatePosition(int Position)
{
    // Here the result is pure arithmetic; the content is not consulted.
    if (!IsMultiByteCodePage())
        return Position * 2;
    if (Position == 0)
        return 0;
    std::vector<core::Char> units(GetSize() / 2);
    Read(0, uint32_t(units.size() * 2), units.data());
    int total = 0;
    // Adds up ANSI lengths until they meet Position. For units of 1, 2 and 1 bytes, position 3 is
    // met after two units and gives byte offset 4; position 2 is skipped as the total goes from 1
    // to 3, and raises the exception.
    for (size_t i = 0; i < units.size(); ++i) {
        total += int(core::ToAnsi(core::StringView(&units[i], 1)).size());
        if (total == Position)
            return int(i + 1) * 2;
        if (total > Position)
            break;
    }
    throw core::Exception(u"Invalid BLOB position");
}

// ---- TCompressedBlobData ------------------------------------------------------------------------

bool TCompressedBlobData::IsCompressed() const
{
    // The header must lie wholly in the first piece, with at least one byte of stream behind it.
    return FFirstPiece && FFirstPiece->Used > kCompressedHeader &&
        std::memcmp(PieceData(FFirstPiece), kSignature, sizeof kSignature) == 0;
}

uint32_t TCompressedBlobData::UnCompressedSize() const
{
    if (!IsCompressed())
        Fail(u"Assertion failure");
    uint32_t size;
    std::memcpy(&size, PieceData(FFirstPiece) + 16, 4);
    return size;
}

uint32_t TCompressedBlobData::GetSize() const
{
    if (!IsCompressed())
        return GetDataSize();
    // Compression is tried only above 50 bytes, so a stored size of zero was not written by
    // CompressFrom.
    const uint32_t size = UnCompressedSize();
    if (size == 0)
        Fail(u"Assertion failure");
    return size;
}

uint32_t TCompressedBlobData::GetCompressedSize() const
{
    if (!IsCompressed())
        throw core::Exception(u"Blob is not compressed");
    return GetDataSize();
}

// Builds the compressed piece apart from the list and swaps it in only on success, so the old
// content survives a false result.
bool TCompressedBlobData::CompressFrom(const void* Source, uint32_t Count)
{
    CheckCompressorLinked();
    // Room for a stream that grows: 100 bytes get a piece of 152, of which 132 are for the stream.
    const uint32_t capacity = Count + Count / 5 + 32;
    TPieceHeader* piece = nullptr;
    AllocPiece(piece, capacity);
    // The stream goes behind the 20 header bytes, so it has 20 bytes less room than the piece.
    int produced = int(capacity - kCompressedHeader);
    bool ok = false;
    try {
        CompressBlock(PieceData(piece) + kCompressedHeader, produced, Source, int(Count));
        // The header counts as well: for 100 bytes, a stream of 79 is kept (99 in all) and one of
        // 80 is not.
        ok = uint32_t(produced) + kCompressedHeader < Count;
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        FreePiece(piece);
        return false;
    }
    std::memcpy(PieceData(piece), kSignature, sizeof kSignature);
    std::memcpy(PieceData(piece) + 16, &Count, 4);
    // Used must be set before CompressPiece, which trims the piece to it.
    piece->Used = uint32_t(produced) + kCompressedHeader;
    CompressPiece(piece);
    // Source may lie in the content itself, as when SetCompressed calls, so the old pieces are
    // freed only after the stream is complete.
    FreeAll();
    AppendPiece(piece);
    return true;
}

uint32_t TCompressedBlobData::DecompressTo(void* Dest, uint32_t Count)
{
    if (!FFirstPiece)
        Fail(u"Assertion failure");
    // The decompressor takes one contiguous block, so the stored bytes are joined first; they stay
    // compressed.
    Defrag();
    if (FFirstPiece->Next)
        Fail(u"Assertion failure");
    const uint32_t used = FFirstPiece->Used;
    if (used <= kCompressedHeader)
        throw core::Exception(u"Invalid compressed blob size");
    if (std::memcmp(PieceData(FFirstPiece), kSignature, sizeof kSignature) != 0)
        throw core::Exception(u"Invalid compressed blob header");
    CheckCompressorLinked();
    // Goes in as the room in Dest and comes back as the number of bytes produced.
    int produced = int(Count);
    try {
        UncompressBlock(Dest, produced, PieceData(FFirstPiece) + kCompressedHeader, int(used - kCompressedHeader));
    } catch (...) {
        throw core::Exception(u"Invalid compressed blob data");
    }
    return uint32_t(produced);
}

void TCompressedBlobData::Decompress()
{
    // Fails on plain content, so callers test IsCompressed first. The limit below works on the
    // stream without its header: 100 stored bytes have 80 of stream and may claim at most 82560.
    const uint32_t size = UnCompressedSize();
    // The stored size is checked before anything is allocated for it.
    if (size == 0 || size > kMaxInflation * (GetDataSize() - kCompressedHeader))
        throw core::Exception(u"Invalid compressed blob size");
    TPieceHeader* piece = nullptr;
    AllocPiece(piece, size);
    uint32_t produced = 0;
    try {
        // The new piece stays unlinked until its size is confirmed; on failure it is freed and the
        // content remains compressed.
        produced = DecompressTo(PieceData(piece), size);
    } catch (...) {
        FreePiece(piece);
        throw;
    }
    if (produced != size) {
        FreePiece(piece);
        throw core::Exception(u"Invalid uncompressed blob size");
    }
    piece->Used = size;
    FreeAll();
    AppendPiece(piece);
}

// True means the content was not in the requested state and a change was tried. Content that is
// too short or does not shrink stays plain and still gives true, so ask IsCompressed for the
// outcome.
bool TCompressedBlobData::SetCompressed(bool Value)
{
    if (!FFirstPiece || Value == IsCompressed())
        return false;
    if (Value) {
        const uint32_t size = GetDataSize();
        if (size > kCompressThreshold) {
            // CompressFrom needs its source in one block.
            Defrag();
            CompressFrom(PieceData(FFirstPiece), size);
        }
    } else {
        Decompress();
    }
    return true;
}

void TCompressedBlobData::SetSize(uint32_t Value)
{
    // Other sizes would cut or extend the stored stream. Zero just clears, and the present size is
    // a no-op in the base.
    if (IsCompressed() && Value != 0 && Value != GetSize())
        Fail(u"Assertion failure");
    TCRBlobData::SetSize(Value);
}

void TCompressedBlobData::Truncate(uint32_t NewSize)
{
    // Cutting pieces of a stream would ruin it, so the content is inflated first and stays plain.
    // For zero that work is spared.
    if (NewSize != 0 && IsCompressed())
        Decompress();
    TCRBlobData::Truncate(NewSize);
}

uint32_t TCompressedBlobData::Read(uint32_t Position, uint32_t Count, void* Dest)
{
    if (!IsCompressed())
        return TCRBlobData::Read(Position, Count, Dest);
    const uint32_t size = GetSize();
    // Only a read of exactly the whole value leaves the content compressed; Dest must then have
    // room for all of it. Any other read, even from 0 with a larger Count, inflates the content
    // for good, so reading in chunks inflates once.
    if (Position == 0 && (Count == 0 || Count == size)) {
        if (size > kMaxInflation * (GetDataSize() - kCompressedHeader))
            throw core::Exception(u"Invalid compressed blob size");
        // A whole read inflates straight into the caller's buffer.
        if (DecompressTo(Dest, size) != size)
            throw core::Exception(u"Invalid uncompressed blob size");
        return size;
    }
    Decompress();
    return TCRBlobData::Read(Position, Count, Dest);
}

void TCompressedBlobData::Write(uint32_t Position, uint32_t Count, const void* Source)
{
    if (IsCompressed()) {
        const uint32_t size = GetSize();
        // Replacing the whole value with one of equal length needs no old bytes, so it skips
        // inflating and compresses the new ones if that pays. Any other write leaves the content
        // plain.
        if (Position != 0 || (Count != size && size != 0)) {
            Decompress();
        } else {
            // Source must not point into this content, which is freed here before Source is read.
            Clear();
            if (Count > kCompressThreshold && CompressFrom(Source, Count))
                return;
        }
    }
    TCRBlobData::Write(Position, Count, Source);
}

// ---- TBlob --------------------------------------------------------------------------------------

TBlob::TBlob(bool IsUnicode) : FIsUnicode(IsUnicode)
{
    // A virtual call in a constructor does not reach a descendant's override, so a descendant with
    // its own CreateBlobData calls Init again, as TCompressedBlob does.
    Init();
}

void TBlob::Init()
{
    TSharedObject::Free(FData);
    FData = CreateBlobData();
}

TBlob::~TBlob()
{
    // No destructor throws: an object already destroyed is left alone.
    if (Test != 221)
        return;
    Test = 0;
    // While the rollback copy is in use, FData and FRollback are one object. Putting the pending
    // data back lets each be freed once.
    if (FStoredData) {
        FData = FStoredData;
        FStoredData = nullptr;
    }
    TSharedObject::Free(FData);
    TSharedObject::Free(FRollback);
}

void TBlob::CheckValid() const
{
    if (Test != 221)
        throw core::Exception(u"Invalid BLOB");
}

// Must run before a change to FData. The copy is made at the first change only, so Cancel goes
// back to the value before all of them; after Commit the next change makes a new one.
void TBlob::RollbackRule()
{
    if (FNeedRollback && !FRollback)
        SaveToRollback();
}

uint32_t TBlob::Read(uint32_t Position, uint32_t Count, void* Dest)
{
    CheckValid();
    BeforeRead();
    return FData->Read(Position, Count, Dest);
}

void TBlob::Write(uint32_t Position, uint32_t Count, const void* Source)
{
    CheckValid();
    RollbackRule();
    FData->Write(Position, Count, Source);
}

void TBlob::Clear()
{
    RollbackRule();
    FData->Clear();
}

void TBlob::Truncate(uint32_t NewSize)
{
    RollbackRule();
    FData->Truncate(NewSize);
}

void TBlob::SetIsUnicode(bool Value)
{
    if (Value == FIsUnicode)
        return;
    // The flag only says how bytes are read and converts none, so it may change only while there
    // are none.
    if (Size() > 0)
        throw core::Exception(u"Cannot change IsUnicode if Size > 0");
    FIsUnicode = Value;
}

int TBlob::GetSizeAnsi()
{
    if (!FIsUnicode)
        Fail(u"Assertion failure");
    return FData->GetSizeAnsi();
}

void TBlob::SaveToRollback()
{
    if (!FNeedRollback)
        throw core::Exception(u"Blob must be in cached mode");
    TSharedObject::Free(FRollback);
    // Made by the same factory as FData, so compressed pieces go over to an object that can read
    // them. An empty value also gets a copy, which lets Cancel restore emptiness.
    FRollback = CreateBlobData();
    FData->CopyTo(*FRollback);
}

void TBlob::Commit()
{
    TSharedObject::Free(FRollback);
    FRollback = nullptr;
}

void TBlob::Cancel()
{
    if (!FRollback)
        return;
    TSharedObject::Free(FData);
    FData = FRollback;
    FRollback = nullptr;
}

// Shows the value from before the changes by pointing FData at the rollback copy, with the pending
// data parked in FStoredData. Repeated calls with the same value, or true without a copy, do
// nothing.
void TBlob::SetUseRollback(bool value)
{
    if (value && FRollback && !FStoredData) {
        FStoredData = FData;
        FData = FRollback;
    } else if (!value && FStoredData) {
        FData = FStoredData;
        FStoredData = nullptr;
    }
}

void TBlob::SetData(TCRBlobData* Value)
{
    if (!Value || FStoredData)
        Fail(u"Assertion failure");
    // The reference is added before the old data is released, so passing the current data again
    // does not destroy it.
    Value->AddRef();
    TSharedObject::Free(FData);
    FData = Value;
}

void TBlob::LoadFromStream(core::Stream& Stream)
{
    Clear();
    const int64_t size = Stream.Size();
    if (size <= 0)
        return;
    // The whole stream is loaded, wherever its position stood.
    Stream.SetPosition(0);
    // Chunks as large as a piece make each full read fill one piece.
    std::vector<uint8_t> chunk(PieceSize());
    uint32_t position = 0;
    for (int64_t n; (n = Stream.Read(chunk.data(), int64_t(chunk.size()))) > 0; position += uint32_t(n))
        Write(position, uint32_t(n), chunk.data());
}

void TBlob::SaveToStream(core::Stream& Stream)
{
    Stream.SetSize(0);
    const uint32_t size = Size();
    if (size == 0)
        return;
    // Read whole first: compressed content inflates once.
    std::vector<uint8_t> bytes(size);
    Read(0, 0, bytes.data());
    for (uint32_t at = 0; at < size; at += PieceSize())
        Stream.WriteBuffer(bytes.data() + at, std::min(PieceSize(), size - at));
}

void TBlob::LoadFromFile(const String& FileName)
{
    core::FileStream stream(FileName, core::fmOpenRead | core::fmShareDenyWrite);
    LoadFromStream(stream);
}

void TBlob::SaveToFile(const String& FileName)
{
    core::FileStream stream(FileName, core::fmCreate);
    SaveToStream(stream);
}

void TBlob::Assign(TBlob& Source)
{
    Clear();
    // Set directly, which is fine as the blob has just been cleared. Source must be another blob
    // for the same reason. A compressed Source is inflated by the chunked reads below.
    FIsUnicode = Source.FIsUnicode;
    std::vector<uint8_t> chunk(65536);
    uint32_t position = 0;
    for (uint32_t n; (n = Source.Read(position, uint32_t(chunk.size()), chunk.data())) > 0; position += n)
        Write(position, n, chunk.data());
}

TBytes TBlob::AsBytes()
{
    TBytes bytes(Size());
    if (!bytes.empty())
        Read(0, 0, bytes.data());
    return bytes;
}

void TBlob::SetAsBytes(const TBytes& value)
{
    Clear();
    Write(0, uint32_t(value.size()), value.data());
}

AnsiString TBlob::AsAnsiString()
{
    // The two text getters call each other for the other encoding; the flag sends each call to the
    // one that reads the bytes directly, so they cannot loop.
    if (FIsUnicode)
        return core::ToAnsi(AsWideString());
    const TBytes bytes = AsBytes();
    return AnsiString(bytes.begin(), bytes.end());
}

void TBlob::SetAsAnsiString(const AnsiString& value)
{
    if (FIsUnicode) {
        SetAsWideString(core::FromAnsi(value));
        return;
    }
    Clear();
    Write(0, uint32_t(value.size()), value.data());
}

WideString TBlob::AsWideString()
{
    if (!FIsUnicode)
        return core::FromAnsi(AsAnsiString());
    // Read into the text itself; an empty blob has nothing to copy from.
    WideString text(Size() / 2, u'\0');
    // A Count of 0 would ask for the whole content, so an empty text must not get that far.
    if (!text.empty())
        Read(0, uint32_t(text.size() * 2), text.data());
    return text;
}

void TBlob::SetAsWideString(const WideString& value)
{
    if (!FIsUnicode) {
        SetAsAnsiString(core::ToAnsi(value));
        return;
    }
    Clear();
    Write(0, uint32_t(value.size() * 2), value.data());
}

void TBlob::AddCR()
{
    CheckValid();
    // Runs before the rollback copy is made, so content that a descendant brings in here is part
    // of that copy.
    BeforeRead();
    RollbackRule();
    ConvertLineBreaks(true);
}

void TBlob::RemoveCR()
{
    CheckValid();
    BeforeRead();
    RollbackRule();
    ConvertLineBreaks(false);
}

void TBlob::ConvertLineBreaks(bool add)
{
    // The whole content is converted at once, so a line break on a piece boundary is one like any
    // other; the result is written back in new pieces.
    const uint32_t size = FData->GetSize();
    if (size == 0)
        return;
    std::vector<uint8_t> bytes(size);
    FData->Read(0, 0, bytes.data());
    std::vector<uint8_t> out;
    out.reserve(add ? size + size / 8 : size);
    // Handles both unit widths. A lone CR is kept as it is, except a final one in ANSI content
    // when adding. Adding turns the bytes 61 0A 62 0D 0A into 61 0D 0A 62 0D 0A; removing turns
    // them into 61 0A 62 0A.
    auto convert = [&](auto* units, size_t count, auto cr, auto lf, bool finalCrGetsLf) {
        using Unit = std::remove_cv_t<std::remove_pointer_t<decltype(units)>>;
        auto put = [&](Unit u) {
            const auto* p = reinterpret_cast<const uint8_t*>(&u);
            out.insert(out.end(), p, p + sizeof u);
        };
        for (size_t i = 0; i < count; ++i) {
            Unit u;
            std::memcpy(&u, reinterpret_cast<const uint8_t*>(units) + i * sizeof u, sizeof u);
            Unit next = 0;
            const bool has_next = i + 1 < count;
            if (has_next)
                std::memcpy(&next, reinterpret_cast<const uint8_t*>(units) + (i + 1) * sizeof u, sizeof u);
            if (u == Unit(cr) && has_next && next == Unit(lf)) {
                if (add)
                    put(cr);
                put(lf);
                // The LF of the pair is consumed here; otherwise the next round would see it as a
                // lone one and write it twice.
                ++i;
            } else if (add && u == Unit(lf)) {
                put(cr);
                put(lf);
            } else if (add && u == Unit(cr) && !has_next && finalCrGetsLf) {
                put(cr);
                put(lf);
            } else {
                put(u);
            }
        }
    };
    if (FIsUnicode)
        convert(reinterpret_cast<const uint16_t*>(bytes.data()), bytes.size() / 2, uint16_t(13), uint16_t(10), false);
    else
        convert(bytes.data(), bytes.size(), uint8_t(13), uint8_t(10), true);
    // An odd last byte is no UTF-16 unit, so the conversion leaves it out and it is carried over
    // unchanged.
    if (FIsUnicode && bytes.size() % 2)
        out.push_back(bytes.back());
    // After clearing, the write meets plain content, so compressed content ends up plain.
    FData->Clear();
    if (!out.empty())
        FData->Write(0, uint32_t(out.size()), out.data());
}

// ---- TCompressedBlob ----------------------------------------------------------------------------

bool TCompressedBlob::Compressed() const
{
    // Data() casts without a check, so whatever SetData installs in this blob must be a
    // TCompressedBlobData.
    return Data().IsCompressed();
}

void TCompressedBlob::SetCompressed(bool value)
{
    CheckValid();
    BeforeRead();
    // No rollback copy is made: the stored form changes, the value does not.
    Data().SetCompressed(value);
}

uint32_t TCompressedBlob::CompressedSize() const
{
    return Data().GetCompressedSize();
}

} // namespace data
