// CirBuf: the two-slot frame ring between a camera's capture thread and its GetImage.
//
// The producer (capture or trigger thread) offers each received transfer with InsertBuff. The
// ring checks the frame's marker words (head word, tail word and the two copies of the frame
// counter) and hands an accepted frame to its copy thread, which stores it in a free slot; the
// producer itself never copies and never waits: a frame that finds the ring full or the copy
// thread busy is refused at once. A transfer whose head word is out of place makes the copy
// thread search it for the head of the next frame; that frame's start is kept and joined with the
// start of the next transfer when the markers of the joined frame agree.
//
// The reader (GetImage) takes the oldest filled slot with ReadBuff, waiting on the ring's
// semaphore when it is empty: up to its time-out, and without one only while a frame can still
// come (the ring is fed, as its owner says with BeginFeed and EndFeed, or its copy thread still
// holds a frame); never once its readers are shut out (WakeReaders(true)). Slot i of every ring is
// only touched under the process-wide slot lock i.
//
// A frame keeps the layout key it was offered with (the settings that laid it out, see
// CCameraBase::FrameLayoutKey): a reader that makes its image by other settings (they changed
// while the frame waited in the ring, or while the reader waited for it) drops the frame rather
// than cut or bin it by the wrong layout.
//
// A frame also carries the earliest tick the camera can have made it at (the producer's judgement
// from when its bytes came). Once the owner says the window's origin moved (NewOrigin), a frame
// made before the move is never handed out: the ring's filled slots are emptied, the frame the
// copy thread holds is not stored, and a later offer of such a frame is refused (kOldOrigin).
// The frames dropped after they were accepted are counted into the owner's drop count
// (CountDropsInto); a refused offer is the producer's to count.
//
// The copy thread is a persistent worker started with the first accepted frame; it is stopped by
// StopInstBufThr and, at the latest, by the destructor, which waits for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "camera/core/pixels/FrameBytes.h"
#include "camera/core/object/ThreadCtrl.h"
#include "platform/os/sync.h"


class CirBuf {
public:
    // Results of InsertBuff.
    enum : int { kAccepted = 0, kNotStored = 1, kBadFrame = 2, kOldOrigin = 3 };

    explicit CirBuf(int slotBytes);
    ~CirBuf();
    CirBuf(const CirBuf&) = delete;
    CirBuf& operator=(const CirBuf&) = delete;

    // Stops the copy thread (at most 5 s), logging the wait.
    void StopInstBufThr();
    // Empties the ring (both slot locks held, in the order 0, 1). The semaphore keeps its count.
    // What was offered before is gone too: a transfer the copy thread still holds is not stored,
    // and a kept frame start is not joined with a later transfer.
    void ResetCirBuff();
    // The window's origin moved at movedAtUs (the scaled tick, plat::GetTickCountUs, once the
    // move's writes were done): the frames in the ring and the one being copied are from before
    // it and are dropped (counted), as is every frame offered later as made at or before it.
    void NewOrigin(uint64_t movedAtUs);
    // Where the frames dropped for an old origin are counted (null: nowhere).
    void CountDropsInto(std::atomic<int>* counter) { pDropCount.store(counter); }
    // Ends every wait of ReadBuff and IsBuffHeadCorrect in progress at once (they return false).
    // With `forever` (the camera closes, or its device has gone) every later wait ends at once
    // too; frames already in the ring can still be read.
    void WakeReaders(bool forever);
    // Whether a producer may still offer frames. A ring is fed from its making until EndFeed.
    // Once it is not fed (a capture run is over) a reader without a time-out finding the ring
    // empty does not wait: its wait ends at once, or as soon as the copy thread is done with a
    // frame it still holds (that frame is then read). Such waits in progress end the same way.
    // A wait with a time-out is left to it.
    void BeginFeed() { bFed.store(true); }
    void EndFeed();

    // Offers a transfer of `bytes` bytes (n = bytes / 2 little-endian words). Marker sets:
    // 0x5A7E, 0, 0x3CF0, n-1, 1, n-2 (head, counter, counter copy, tail); 0xAA11, 0, 0x11AA, n-1,
    // 0, 0 (no counter); or all zero (no check). Returns kAccepted when the frame is being copied,
    // kNotStored (ring full, copy thread busy, no frame, a frame larger than a slot, a marker
    // position outside the frame, or only a head search started) or kBadFrame (marker or counter
    // test failed). The ring reads the frame after the call returns: the producer leaves the
    // buffer alone until IsCopyBusy() is false. With clearMarkers the copy thread, once it has
    // copied an accepted frame, sets the marker words of the transfer (those of the given marker
    // set) to 0 in the producer's buffer. layoutKey: the frame's layout (0: none, any reader
    // takes it). madeAfterUs: the tick after which the camera made the frame (0: unknown, the
    // frame is not judged by its origin); a frame made at or before the last origin move is
    // refused with kOldOrigin before any other test.
    int InsertBuff(uint16_t* frame, uint32_t bytes, uint16_t headWord, int headPos,
                   uint16_t tailWord, int tailPos, int countPos0, int countPos1,
                   bool clearMarkers = false, uint64_t layoutKey = 0, uint64_t madeAfterUs = 0);

    // Copies `length` bytes of the oldest filled slot to dst and frees the slot. Waits up to
    // waitMs (scaled ms; plat::kInfinite: no time-out) when the ring is empty, and once more if a
    // wake-up found no frame. False for a null destination, a length larger than a slot, or no
    // frame in time (or none that can come, see EndFeed).
    bool ReadBuff(uint8_t* dst, uint64_t length, uint64_t waitMs);
    // Without a wait: takes the oldest frame into dst (`length` bytes) when it was laid out by
    // layoutKey (or offered without a key) and frees its slot; a frame of another layout is
    // dropped (its slot freed, nothing copied).
    enum class Take { Taken, Dropped, Empty };
    Take TakeBuff(uint8_t* dst, uint64_t length, uint64_t layoutKey);
    // The wait of ReadBuff alone: true once a slot is filled (it is not taken).
    bool WaitFilled(uint64_t waitMs);
    // Waits for a filled slot like ReadBuff, then tells whether the slot's first 32-bit word
    // equals header, without taking the slot.
    bool IsBuffHeadCorrect(uint32_t header, uint32_t waitMs);

    // A reader that waits more than once for one image (a frame, then the next frame's header)
    // takes a mark when it begins and passes it to each wait: a WakeReaders since the mark then
    // ends every one of its waits, not only the wait it was in at the time.
    uint64_t ReaderMark() const { return hSemaphore.InterruptMark(); }
    bool WaitFilled(uint64_t waitMs, uint64_t since);
    bool IsBuffHeadCorrect(uint32_t header, uint32_t waitMs, uint64_t since);

    // A reader could still get a frame: one can still come (the ring is fed, or its copy thread
    // holds a frame, and its readers are not shut out), or one is in the ring. In that order: the
    // copy thread counts its frame before it lets go of it, so a copy seen over is counted.
    bool FrameMayCome() const { return !NothingComes() || iCount.load() != 0; }
    // True while the copy thread still reads the last accepted transfer.
    bool IsCopyBusy() const { return pInBuff.load(std::memory_order_acquire) != nullptr; }
    // Filled slots, 0 to 2.
    int Count() const { return iCount.load(); }
    int SlotBytes() const { return iBuffSize; }

    // The copy thread's body (one persistent worker per ring).
    static void InsertBufThd(std::atomic<bool>* run, void* param);

private:
    // No frame can come into the empty ring any more: its readers are shut out, or it is not fed
    // and its copy thread holds no frame.
    bool NothingComes() const;
    // The copy thread let go of its job: a reader waiting for it on a ring no longer fed looks
    // again.
    void JobReleased();
    void CopyJob();
    void SearchHead(const uint16_t* w, uint32_t n);
    uint16_t JoinedWord(const uint16_t* w, int j) const;
    uint16_t PreCount(const uint16_t* w) const;
    bool EnsureWorker();
    // Whether a frame made after madeAfterUs may show the window before the last origin move
    // (madeAfterUs 0, not known: no).
    bool BeforeMove(uint64_t madeAfterUs) const {
        return madeAfterUs != 0 && madeAfterUs <= uiOriginMoveUs.load();
    }
    void CountDrops(int n);

    std::atomic<int> iReadIdx{0};
    int iBuffSize = 0;
    CallocBytes pBuff[2];

    // Set by the producer before it hands a transfer to the copy thread; non-null while the copy
    // thread works on it (the producer's "busy" test). Every other job field below is written
    // only by whichever side owns the job at the time: the producer while pInBuff is null, the
    // copy thread while it is not.
    std::atomic<uint16_t*> pInBuff{nullptr};
    std::unique_ptr<uint16_t[]> pPreBuff;
    uint32_t iPreBuffWords = 0;
    int iPreKeep = 0;  // words kept in pPreBuff by the last successful search
    uint16_t usHeadWord = 0;
    uint16_t usTailWord = 0;
    uint16_t usPreCount = 0;
    int iHeadPos = 0;
    int iTailPos = 0;
    int iCountPos0 = 0;
    int iCountPos1 = 0;
    int iPreLen = 0;
    int iSearchPos = 0;
    bool bSearchHead = false;
    bool bCopy = false;
    bool bHavePre = false;
    bool bPreCountKnown = false;
    bool bClearMarkers = false;
    uint32_t iInSize = 0;
    uint32_t iLastInSize = 0;
    uint64_t uiInKey = 0;
    uint64_t uiInMadeUs = 0;   // the frame in hand: made after this tick (InsertBuff)
    uint64_t uiPreMadeUs = 0;  // the kept frame start: made after this tick
    uint64_t uiSlotKey[2] = {};  // the layout key of each slot's frame (under its slot lock)
    // Counts the resets (changed under both slot locks): a transfer offered, or a frame start
    // kept, before the last reset is not stored.
    std::atomic<uint64_t> uiGen{0};
    uint64_t uiInGen = 0;   // the count when the transfer in hand was offered
    uint64_t uiPreGen = 0;  // the count when the kept frame start was offered

    // The tick of the last origin move (NewOrigin); 0 before any.
    std::atomic<uint64_t> uiOriginMoveUs{0};
    std::atomic<std::atomic<int>*> pDropCount{nullptr};

    std::atomic<int> iCount{0};
    std::atomic<int> iWriteIdx{0};
    plat::Semaphore hSemaphore{0, 1};
    std::atomic<bool> bReadersShut{false};  // WakeReaders(true) was called
    std::atomic<bool> bFed{true};           // BeginFeed / EndFeed
    // Wakes the copy thread for a new job (and at stop).
    plat::Event jobReady{false, false};
    // Last member: destroyed first, after the destructor has joined the thread.
    ThreadCtrl thrInsertBuf;
};
