/*
 * Checks the shared ring that keeps the newest 256 audio frames, the Recorder that feeds it, and
 * the JSON made from frames. A frame enters by record, or by Recorder::offer, which keeps it in a
 * backlog while someone holds the ring's lock and moves the backlog in, oldest first, once the
 * lock is free. Frames are numbered from 1, and readers call latest or since(after, max), which
 * reports a gap when numbers they still wanted have been overwritten. The ring outlives a single
 * test, so the ring tests call clear before they record.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "audio/frames.hpp"

using namespace zelvora_lab::audio_frames;

namespace {

// The peak serves as a tag to recognise a frame by, since its sequence number is only given when
// it is recorded.
AudioFrame frame_with_peak(std::uint8_t peak) {
    AudioFrame f;
    f.peak = peak;
    return f;
}

// The tag is cut to a byte, so it repeats after 256 frames: i = 256 gives peak 0 again. Tests that
// fill further must tell frames apart by seq.
void fill(int n) {
    for (int i = 0; i < n; ++i)
        record(frame_with_peak(static_cast<std::uint8_t>(i)));
}

TEST(AudioFrameRing, WrapsAt256AndNumbersFromOne) {
    clear();
    EXPECT_FALSE(latest().has_value());
    fill(257);
    // A limit of 512 is above the ring's capacity, so it is the ring and not the limit that holds
    // the result to 256.
    auto all = since(0, 512);
    ASSERT_EQ(all.frames.size(), 256u);
    EXPECT_EQ(all.frames.front().seq, 2u) << "the 257th frame evicts seq 1";
    EXPECT_EQ(all.frames.back().seq, 257u);
    EXPECT_EQ(all.last_seq, 257u);
    EXPECT_FALSE(all.gap) << "since 0 never reports a gap";
    for (std::size_t i = 1; i < all.frames.size(); ++i) {
        EXPECT_EQ(all.frames[i].seq, all.frames[i - 1].seq + 1);
        // Equal times are allowed, because several frames can be recorded within one millisecond.
        EXPECT_GE(all.frames[i].t_ms, all.frames[i - 1].t_ms);
    }
    EXPECT_EQ(latest()->seq, 257u);

    clear();
    EXPECT_FALSE(latest().has_value());
    record(frame_with_peak(9));
    EXPECT_EQ(latest()->seq, 1u) << "numbers start over after a clear";
    EXPECT_GE(latest()->t_ms, all.frames.back().t_ms) << "the time origin is not reset";
}

TEST(AudioFrameRing, SinceFiltersLimitsAndDetectsGaps) {
    clear();
    fill(300); // holds seq 45 … 300
    // after is exclusive: 290 gives 291 to 300, ten frames. max keeps the oldest matches, so after
    // 1 with max 3 gives 45, 46 and 47, and a reader can carry on from the last one it got. first
    // is checked only when count is not zero.
    struct Case {
        std::uint64_t after;
        std::size_t max;
        std::size_t count;
        std::uint64_t first;
        bool gap;
    } cases[] = {
        {0, 10, 10, 45, false},    // from the oldest held, no gap for 0
        {44, 512, 256, 45, false}, // after + 1 is the oldest held
        {43, 512, 256, 45, true},  // seq 44 was overwritten
        {1, 3, 3, 45, true},
        {290, 512, 10, 291, false},
        {300, 512, 0, 0, false},        // at the last sequence number
        {900, 512, 0, 0, false},        // beyond it (a reader from before a restart)
        {UINT64_MAX, 512, 0, 0, false}, // the largest number a reader can send
    };
    // For UINT64_MAX, after + 1 wraps to 0. The last case makes sure this gives nothing, rather
    // than the whole ring or a false gap.
    for (const auto& c : cases) {
        auto r = since(c.after, c.max);
        SCOPED_TRACE(c.after);
        EXPECT_EQ(r.frames.size(), c.count);
        if (c.count) {
            EXPECT_EQ(r.frames.front().seq, c.first);
        }
        EXPECT_EQ(r.gap, c.gap);
        // last_seq is reported even when no frame is returned, so a reader that asks from 900 can
        // see that the numbering is back at 300.
        EXPECT_EQ(r.last_seq, 300u);
    }
    clear();
    // A cleared ring has no numbers to miss, so even a non-zero after reports no gap.
    auto empty = since(5, 10);
    EXPECT_TRUE(empty.frames.empty());
    EXPECT_FALSE(empty.gap);
    EXPECT_EQ(empty.last_seq, 0u);
}

TEST(AudioFrameRing, RecorderNeverWaitsAndLosesNothingWhileAReaderHoldsTheLock) {
    clear();
    Recorder rec;
    {
        // The lock is held by the very thread that calls offer, so an offer that waited for it
        // could not return. The braces end the hold.
        auto held = hold_ring_lock();
        for (int i = 0; i < 5; ++i)
            rec.offer(frame_with_peak(static_cast<std::uint8_t>(i)));
        EXPECT_EQ(rec.pending(), 5u);
    }
    rec.offer(frame_with_peak(5)); // finds the lock free: inserts the backlog first, in order
    EXPECT_EQ(rec.pending(), 0u);
    auto r = since(0, 512);
    ASSERT_EQ(r.frames.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(r.frames[i].seq, std::uint64_t(i + 1));
        // Peak i at number i + 1 proves the order: the five waiting frames went in before the one
        // that found the lock free.
        EXPECT_EQ(r.frames[i].peak, i);
    }
    {
        auto held = hold_ring_lock();
        // Twenty offers against a backlog of 16 push out the first four, peaks 100 to 103, and
        // leave 104 to 119.
        for (int i = 0; i < 20; ++i)
            rec.offer(frame_with_peak(static_cast<std::uint8_t>(100 + i)));
    }
    EXPECT_EQ(rec.lost(), 4u) << "only a full backlog drops, oldest first";
    // flush moves the backlog into the ring without needing another frame to arrive.
    rec.flush();
    auto after = since(6, 512);
    ASSERT_EQ(after.frames.size(), Recorder::k_pending);
    EXPECT_EQ(after.frames.front().peak, 104);
    EXPECT_EQ(after.frames.back().peak, 119);
    // The four lost frames still took seq 7 … 10: the reader sees the hole.
    EXPECT_EQ(after.frames.front().seq, 11u);
    EXPECT_EQ(after.frames.back().seq, 26u);
    EXPECT_EQ(after.last_seq, 26u);
}

// A lost frame's number is taken whichever way the backlog next reaches the ring: by a later
// offer that finds the lock free, or by flush.
TEST(AudioFrameRing, LostFramesAdvanceTheSequence) {
    // With n frames offered under the lock and 16 places, n − 16 are lost and the first kept is
    // number n − 15. For n = 17 that is 2, and the later offer takes 18. With flush no frame is
    // added, so n = 20 ends at 20.
    struct Case {
        const char* name;
        int offered_while_held;
        bool by_flush;
        std::uint64_t first_seq; // of the oldest frame that reached the ring
        std::uint64_t last_seq;
    } cases[] = {
        {"backlog just full, by offer", 16, false, 1, 17},
        {"one lost, by offer", 17, false, 2, 18},
        {"four lost, by flush", 20, true, 5, 20},
        {"a hundred lost, by offer", 116, false, 101, 117},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        Recorder rec;
        {
            auto held = hold_ring_lock();
            for (int i = 0; i < c.offered_while_held; ++i)
                rec.offer(frame_with_peak(static_cast<std::uint8_t>(i)));
        }
        if (c.by_flush)
            rec.flush();
        else
            rec.offer(frame_with_peak(255));
        auto r = since(0, 512);
        ASSERT_FALSE(r.frames.empty());
        EXPECT_EQ(r.frames.front().seq, c.first_seq);
        EXPECT_EQ(r.last_seq, c.last_seq);
        EXPECT_EQ(r.frames.back().seq, c.last_seq);
        EXPECT_EQ(rec.lost(), std::uint64_t(std::max(0, c.offered_while_held - 16)));
        // Asking from just before the oldest kept frame returns the same set, so a reader that
        // resumes there misses nothing the ring still holds.
        EXPECT_EQ(since(r.frames.front().seq - 1, 512).frames.size(), r.frames.size());
    }
    clear();
}

TEST(AudioFrameJson, TwelveSortedKeysWithSinglesWidened) {
    AudioFrame f;
    f.seq = 7;
    f.t_ms = 1234;
    f.peak = 200;
    f.rms = 0.35f;
    f.pitch_hz = 440.0f;
    f.centroid_hz = 1000.5f;
    f.flux = 1.0f;
    f.spectrum_energy = 12.25f;
    f.bin_count = 1025;
    f.sample_rate = 48000;
    f.fft_size = 2048;
    // Only the first and last of the 32 bins are set, so the two text checks below pin both ends
    // of the array.
    f.spectrum[0] = 255;
    f.spectrum[31] = 3;
    const std::string text = write_list(std::span(&f, 1));
    // A float is widened to double before printing, so 0.35f appears with its full double digits,
    // and whole values keep their ".0".
    EXPECT_EQ(text.rfind("[{\"binCount\":1025,\"centroidHz\":1000.5,\"fftSize\":2048,\"flux\":1.0,"
                         "\"peak\":200,\"pitchHz\":440.0,\"rms\":0.3499999940395355,"
                         "\"sampleRate\":48000,\"seq\":7,\"spectrum\":[255,",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find(",3],\"spectrumEnergy\":12.25,\"tMs\":1234}]"), std::string::npos) << text;
    // The JSON library holds NaN as a number in memory but writes it as null, so either the value
    // itself or its parsed text may be the null one.
    f.centroid_hz = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(to_json(f)["centroidHz"].is_null() ||
                nlohmann::json::parse(to_json(f).dump())["centroidHz"].is_null());
    EXPECT_EQ(write_list({}), "[]");
}

} // namespace
