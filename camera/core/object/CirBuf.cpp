// The two-slot frame ring and its copy thread.
#include "camera/core/object/CirBuf.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "camera/core/Logger.h"

namespace {

// The two slot locks shared by the rings of all cameras (slot i of any ring under lock i). Made
// on first use and kept for the life of the process, so no ring can ever find them gone.
plat::RecursiveLock& SlotLock(int idx) {
    static plat::RecursiveLock* const g_csCirBuf = new plat::RecursiveLock[2];
    return g_csCirBuf[idx & 1];
}

// How long the idle copy thread sleeps between looks at its run flag (scaled ms).
constexpr uint32_t kIdlePollMs = 10;

// Takes the lock of the slot that `idx` names, re-reading it under the lock: ResetCirBuff moves
// the indices only while it holds both locks, so the index is stable once its lock is held.
class SlotGuard {
public:
    explicit SlotGuard(const std::atomic<int>& idx) {
        for (;;) {
            slot_ = idx.load();
            SlotLock(slot_).lock();
            if (idx.load() == slot_) return;
            SlotLock(slot_).unlock();
        }
    }
    ~SlotGuard() { SlotLock(slot_).unlock(); }
    SlotGuard(const SlotGuard&) = delete;
    SlotGuard& operator=(const SlotGuard&) = delete;
    int Slot() const { return slot_; }

private:
    int slot_ = 0;
};

}  // namespace

CirBuf::CirBuf(int slotBytes) : iBuffSize(std::max(slotBytes, 0)) {
    // Touch the slot locks now, so that they exist before any ring is used.
    (void)SlotLock(0);
    pBuff[0] = MakeFrameBytes(static_cast<size_t>(iBuffSize));
    pBuff[1] = MakeFrameBytes(static_cast<size_t>(iBuffSize));
    thrInsertBuf.SetFunc(&CirBuf::InsertBufThd);
}

CirBuf::~CirBuf() {
    // No thread outlives the ring: ask the copy thread to stop and wait for it without limit.
    thrInsertBuf.RequestStop();
    thrInsertBuf.Join([this] { jobReady.Set(); });
    // Wake a reader that might still wait on the semaphore.
    hSemaphore.Release();
}

void CirBuf::StopInstBufThr() {
    thrInsertBuf.RequestStop();
    DebugPrintf("CirBuf::StopInstBufThr", ">> wait InsertBufThr exit\n");
    thrInsertBuf.Stop([this] { jobReady.Set(); });
    DebugPrintf("CirBuf::StopInstBufThr", "<< wait InsertBufThr exit\n");
}

void CirBuf::ResetCirBuff() {
    SlotLock(0).lock();
    SlotLock(1).lock();
    uiGen.fetch_add(1);  // a frame on its way in, or a kept start, is from before the reset
    iCount.store(0);
    iReadIdx.store(0);
    iWriteIdx.store(0);
    DebugPrintf("CirBuf::ResetCirBuff", "Rst\n");
    SlotLock(0).unlock();
    SlotLock(1).unlock();
}

void CirBuf::NewOrigin(uint64_t movedAtUs) {
    SlotLock(0).lock();
    SlotLock(1).lock();
    // Under both slot locks: the copy thread, storing under one of them, sees either the frames
    // it may keep or the new tick, never a slot filled after the ring was emptied for the move.
    uint64_t last = uiOriginMoveUs.load();
    while (last < movedAtUs && !uiOriginMoveUs.compare_exchange_weak(last, movedAtUs)) {
    }
    const int dropped = iCount.exchange(0);
    iReadIdx.store(0);
    iWriteIdx.store(0);
    DebugPrintf("CirBuf::NewOrigin", "origin moved, %d frames dropped\n", dropped);
    SlotLock(0).unlock();
    SlotLock(1).unlock();
    CountDrops(dropped);
}

void CirBuf::CountDrops(int n) {
    std::atomic<int>* counter = pDropCount.load();
    if (n > 0 && counter != nullptr)
        counter->fetch_add(n);
}

void CirBuf::WakeReaders(bool forever) {
    // Set before the interrupt: a reader either sees the flag or holds a mark older than the
    // interrupt (its wait takes the mark before it looks at the flag), so no reader can start a
    // wait that nothing ends.
    if (forever)
        bReadersShut.store(true);
    hSemaphore.Interrupt();
}

void CirBuf::EndFeed() {
    // Set before the waiters look again: each tests the flag under the semaphore's lock.
    bFed.store(false);
    hSemaphore.Recheck();
}

bool CirBuf::NothingComes() const {
    return bReadersShut.load() || (!bFed.load() && !IsCopyBusy());
}

void CirBuf::JobReleased() {
    // After the release: either this sees the ring unfed, or EndFeed comes later and sees the
    // copy thread idle.
    if (!bFed.load())
        hSemaphore.Recheck();
}

bool CirBuf::EnsureWorker() {
    if (thrInsertBuf.IsActive()) return true;
    return thrInsertBuf.Start(this);
}

// Word j of the frame made of the kept words (K of them) followed by the current transfer.
uint16_t CirBuf::JoinedWord(const uint16_t* w, int j) const {
    const int k = iHeadPos + iPreLen + 1;
    return j < k ? pPreBuff[static_cast<size_t>(j)] : w[j - k];
}

uint16_t CirBuf::PreCount(const uint16_t* w) const {
    return bPreCountKnown ? usPreCount : JoinedWord(w, iCountPos0);
}

int CirBuf::InsertBuff(uint16_t* frame, uint32_t bytes, uint16_t headWord, int headPos,
                       uint16_t tailWord, int tailPos, int countPos0, int countPos1,
                       bool clearMarkers, uint64_t layoutKey, uint64_t madeAfterUs) {
    constexpr const char* kName = "CirBuf::InsertBuff";
    // A frame of the window before the last origin move is never stored.
    if (frame != nullptr && BeforeMove(madeAfterUs)) return kOldOrigin;
    // Step 1: refuse at once while the ring is full or the copy thread holds the last frame.
    if (frame == nullptr || iCount.load() >= 2 || IsCopyBusy()) return kNotStored;

    // The frame must fit a slot, and every marker position in use must lie inside it.
    const int n = static_cast<int>(std::min<uint32_t>(bytes / 2, INT32_MAX));
    if (bytes > static_cast<uint32_t>(iBuffSize) || n <= 0) return kNotStored;
    const bool counters = countPos0 != 0 && countPos1 != 0;
    auto inside = [n](int pos) { return pos >= 0 && pos < n; };
    if (headWord != 0 && !inside(headPos)) return kNotStored;
    if (tailWord != 0 && !inside(tailPos)) return kNotStored;
    if (counters && (!inside(countPos0) || !inside(countPos1))) return kNotStored;

    // Step 2: this caller owns the job fields until it hands the job over below. A kept frame
    // start was found by the last head word: another head word cannot be joined with it. Nor is
    // a start kept before the ring was emptied: it belongs to a frame of the run before.
    const uint64_t gen = uiGen.load();
    if (headWord != usHeadWord || uiPreGen != gen) bHavePre = false;
    uiInGen = gen;
    usHeadWord = headWord;
    iHeadPos = headPos;
    usTailWord = tailWord;
    iTailPos = tailPos;
    iCountPos0 = countPos0;
    iCountPos1 = countPos1;
    iInSize = bytes;
    uiInKey = layoutKey;
    uiInMadeUs = madeAfterUs;
    bClearMarkers = clearMarkers;
    bCopy = false;
    bSearchHead = false;

    // Step 3: a new transfer size discards the kept frame start and restarts the search.
    if (bytes != iLastInSize) {
        iLastInSize = bytes;
        bHavePre = false;
        iSearchPos = static_cast<int>(bytes / 4);
        pPreBuff.reset();
        iPreBuffWords = 0;
    }

    const uint16_t* w = frame;
    int result = kNotStored;
    if (headWord == 0) {
        // Step 4: no markers to check.
        bCopy = true;
        result = kAccepted;
    } else if (w[headPos] == headWord) {
        // Step 5: the frame is in place.
        if (tailWord != 0 && w[tailPos] != tailWord) {
            DebugPrintf(kName, "x only Tail err\n");
            bHavePre = false;
            return kBadFrame;
        }
        if (counters && w[countPos0] != w[countPos1]) {
            DebugPrintf(kName, "Count Addrcount0= %02X, Addrcount1=%02X \n", w[countPos0],
                        w[countPos1]);
            bHavePre = false;
            return kBadFrame;
        }
        bCopy = true;
        bSearchHead = false;
        bHavePre = false;
        result = kAccepted;
    } else {
        // Step 6: the head is out of place.
        if (tailWord != 0 && w[tailPos] == tailWord) {
            DebugPrintf(kName, "x only Head err\n");
            bHavePre = false;
            return kBadFrame;
        }
        bSearchHead = true;
        // A kept start found with another head position cannot be joined.
        if (bHavePre && iHeadPos + iPreLen + 1 != iPreKeep) bHavePre = false;
        if (bHavePre) {
            // Step 7: the kept frame start joined with the start of this transfer.
            const uint16_t tail = tailWord != 0 ? JoinedWord(w, tailPos) : 0;
            if (tail != tailWord) {
                DebugPrintf(kName, "x Tail:0x%x\n", tail);
                result = kBadFrame;
            } else if (counters && static_cast<int>(JoinedWord(w, countPos1)) -
                                               static_cast<int>(PreCount(w)) >
                                           1) {
                DebugPrintf(kName, "x Count: %d| %d\n", PreCount(w), JoinedWord(w, countPos1));
                result = kBadFrame;
            } else {
                DebugPrintf(kName, "cp\n");
                bCopy = true;
                result = kAccepted;
                // The joined frame began in the transfer whose start was kept.
                if (uiPreMadeUs != 0 && (madeAfterUs == 0 || uiPreMadeUs < madeAfterUs))
                    uiInMadeUs = uiPreMadeUs;
                if (BeforeMove(uiInMadeUs)) {
                    bCopy = false;
                    result = kOldOrigin;
                }
            }
        }
    }

    // Step 8: hand the job to the copy thread.
    if (!EnsureWorker()) return kNotStored;
    pInBuff.store(frame, std::memory_order_release);
    jobReady.Set();
    return result;
}

void CirBuf::InsertBufThd(std::atomic<bool>* run, void* param) {
    auto* ring = static_cast<CirBuf*>(param);
    while (run->load()) {
        ring->jobReady.Wait(kIdlePollMs);
        if (ring->pInBuff.load(std::memory_order_acquire) != nullptr) ring->CopyJob();
    }
    // A job handed over just before the stop is dropped: the ring is going away or idle.
    if (ring->pInBuff.exchange(nullptr, std::memory_order_acq_rel) != nullptr)
        ring->JobReleased();
}

void CirBuf::CopyJob() {
    constexpr const char* kName = "InsertBufThd";
    DebugPrintf(kName, "InsertBufThr begin\n");
    uint16_t* in = pInBuff.load(std::memory_order_acquire);
    const uint32_t n = iInSize / 2;
    if (bCopy) {
        // Under the slot lock the ring cannot be emptied meanwhile: a frame offered before the
        // last reset is dropped here rather than stored into the emptied ring as a frame of the
        // run after it.
        if (SlotGuard g(iWriteIdx); uiInGen != uiGen.load()) {
            DebugPrintf(kName, "x reset\n");
        } else if (BeforeMove(uiInMadeUs)) {
            // The origin moved while the frame was on its way in: it shows the old window.
            DebugPrintf(kName, "x origin moved\n");
            CountDrops(1);
        } else {
            uint8_t* slot = pBuff[g.Slot()].get();
            if (bSearchHead && bHavePre) {
                // The joined frame: the kept words, then the start of this transfer.
                const uint32_t k = static_cast<uint32_t>(iHeadPos + iPreLen + 1);
                std::memcpy(slot, pPreBuff.get(), static_cast<size_t>(k) * 2);
                std::memcpy(slot + static_cast<size_t>(k) * 2, in, static_cast<size_t>(n - k) * 2);
            } else {
                std::memcpy(slot, in, iInSize);
            }
            uiSlotKey[g.Slot()] = uiInKey;
            if (iCount.fetch_add(1) == 0) hSemaphore.Release();
            iWriteIdx.store(g.Slot() ^ 1);
        }
        // Only the markers in use: the position given with a marker left out is not checked.
        if (bClearMarkers) {
            if (usHeadWord != 0) in[iHeadPos] = 0;
            if (usTailWord != 0) in[iTailPos] = 0;
            if (iCountPos0 != 0 && iCountPos1 != 0) {
                in[iCountPos0] = 0;
                in[iCountPos1] = 0;
            }
        }
    }
    if (bSearchHead) SearchHead(in, n);
    DebugPrintf(kName, "thread InsertBufThd Exit\n");
    pInBuff.store(nullptr, std::memory_order_release);
    JobReleased();
}

// Looks for the next frame's head word, from where it was found last time, spreading both ways
// (backward position first); keeps that frame's start for a joint with the next transfer.
void CirBuf::SearchHead(const uint16_t* w, uint32_t n) {
    bHavePre = false;
    const int words = static_cast<int>(n);
    const int start = std::clamp(iSearchPos, 0, std::max(words - 1, 0));
    int fwd = start, bwd = start;
    bool fwdOn = words > 0, bwdOn = words > 0;
    const int countOff = iCountPos0 - iHeadPos;
    const bool counters = iCountPos0 != 0 && iCountPos1 != 0;
    // A match must leave room for the words before the head and for its counter.
    auto usable = [&](int k) {
        return w[k] == usHeadWord && k >= iHeadPos && (!counters || k + countOff >= 0);
    };
    int found = -1;
    while (fwdOn || bwdOn) {
        if (bwdOn && usable(bwd)) {
            found = bwd;
            break;
        }
        if (fwdOn && usable(fwd)) {
            found = fwd;
            break;
        }
        if (fwdOn && ++fwd >= words) fwdOn = false;
        if (bwdOn && bwd-- == 0) bwdOn = false;
    }
    if (found < 0) {
        DebugPrintf("InsertBufThd", "x no Pre\n");
        return;
    }
    iPreLen = (words - 1) - found;
    iSearchPos = found;
    // The kept frame's counter; when the head is the transfer's last word its counter only comes
    // with the next transfer, and is read from the joined frame then.
    bPreCountKnown = counters && found + countOff < words;
    if (bPreCountKnown) usPreCount = w[found + countOff];
    if (!pPreBuff || iPreBuffWords < n) {
        pPreBuff = std::make_unique<uint16_t[]>(n);
        iPreBuffWords = n;
    }
    iPreKeep = iHeadPos + iPreLen + 1;
    std::memcpy(pPreBuff.get(), w + (found - iHeadPos), static_cast<size_t>(iPreKeep) * 2);
    uiPreGen = uiInGen;
    uiPreMadeUs = uiInMadeUs;
    bHavePre = true;
}

bool CirBuf::ReadBuff(uint8_t* dst, uint64_t length, uint64_t waitMs) {
    if (dst == nullptr) return false;
    // Never more than a slot holds.
    if (length > static_cast<uint64_t>(iBuffSize)) return false;
    if (!WaitFilled(waitMs))
        return false;
    return TakeBuff(dst, length, 0) == Take::Taken;
}

CirBuf::Take CirBuf::TakeBuff(uint8_t* dst, uint64_t length, uint64_t layoutKey) {
    if (dst == nullptr || length > static_cast<uint64_t>(iBuffSize)) return Take::Empty;
    SlotGuard g(iReadIdx);
    if (iCount.load() == 0) return Take::Empty;  // emptied by a reset meanwhile
    const uint64_t key = uiSlotKey[g.Slot()];
    const bool taken = key == 0 || layoutKey == 0 || key == layoutKey;
    if (taken)
        std::memcpy(dst, pBuff[g.Slot()].get(), static_cast<size_t>(length));
    int c = iCount.load();
    while (c > 0 && !iCount.compare_exchange_weak(c, c - 1)) {
    }
    iReadIdx.store(g.Slot() ^ 1);
    return taken ? Take::Taken : Take::Dropped;
}

bool CirBuf::WaitFilled(uint64_t waitMs) {
    return WaitFilled(waitMs, ReaderMark());
}

bool CirBuf::WaitFilled(uint64_t waitMs, uint64_t since) {
    if (iCount.load() != 0)
        return true;
    if (waitMs == 0)
        return false;
    const uint32_t wait = static_cast<uint32_t>(std::min<uint64_t>(waitMs, plat::kInfinite));
    // A wait without a time-out lasts only while a frame can come; one with a time-out keeps it
    // (a run may start within it), and ends early only when the readers are shut out.
    const bool forever = wait == plat::kInfinite;
    const auto nothingComes = [this, forever] {
        return forever ? NothingComes() : bReadersShut.load();
    };
    // A permit left by a reader that found the ring filled is no new frame: one more wait then.
    for (int pass = 0; pass < 2; ++pass) {
        switch (hSemaphore.WaitUnless(wait, since, nothingComes)) {
            case plat::Semaphore::Woken::Taken:
                if (iCount.load() != 0)
                    return true;
                break;
            case plat::Semaphore::Woken::GaveUp:
                return iCount.load() != 0;  // the copy thread's last frame, if it brought one
            default:
                return false;
        }
    }
    return false;
}

bool CirBuf::IsBuffHeadCorrect(uint32_t header, uint32_t waitMs) {
    return IsBuffHeadCorrect(header, waitMs, ReaderMark());
}

bool CirBuf::IsBuffHeadCorrect(uint32_t header, uint32_t waitMs, uint64_t since) {
    // The ring must hold a frame: a permit left by a reader that found the ring filled is no new
    // frame (WaitFilled waits again then).
    if (!WaitFilled(waitMs, since)) {
        DebugPrintf("CirBuf::IsBuffHeadCorrect", "Read time out wait %dms\n",
                    static_cast<int>(waitMs));
        return false;
    }
    if (iBuffSize < 4) return false;
    SlotGuard g(iReadIdx);
    if (iCount.load() == 0) return false;  // emptied by a reset meanwhile
    const uint8_t* p = pBuff[g.Slot()].get();
    const uint32_t first = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return first == header;
}
