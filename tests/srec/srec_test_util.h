// Helpers shared by the loader tests: inputs from text, a whole image build as the
// programming run does it, and the expected image made from spans of known bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "srec/srec.h"
#include "tests/support/said.h"

// An input file in memory holding exactly the given bytes (NULs included), with its text view.
struct TestInput {
    InputFile input = {nullptr, 0, nullptr, 0};
    InputStatus status;

    explicit TestInput(const std::string& bytes)
        : status(InputFileFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                    &input)) {}
    // Reads the file as the programmer does.
    struct FromPath {};
    TestInput(FromPath, const std::string& path) : status(InputFileRead(path.c_str(), &input)) {}
    TestInput(const TestInput&) = delete;
    TestInput& operator=(const TestInput&) = delete;
    ~TestInput() { InputFileFree(&input); }
    operator const InputFile&() const { return input; }
    std::string Text() const { return std::string(input.text, input.textSize); }
};

// How many checksum messages a pass said on standard output (where the programs have always
// printed them), in the catalogue's text.
inline int CountChecksumMessages(const Said& said) {
    int count = 0;
    for (const SaidLine& line : said.Lines()) {
        if (line.id == MSG_CHECKSUM) {
            EXPECT_EQ(line.severity, SAY_OUTPUT);
            EXPECT_EQ(line.text, MessageText(MSG_CHECKSUM));
            ++count;
        }
    }
    return count;
}

// The outcome of scan, size pass, allocation and fill pass.
struct ImageBuild {
    ChecksumMode mode = CHECKSUM_UNKNOWN;
    uint64_t sizePass = 0;
    uint64_t fillPass = 0;
    int sizeMessages = 0;
    int fillMessages = 0;
    LoadStats sizeStats = {0, 0};
    LoadStats fillStats = {0, 0};
    bool allocated = false;
    FlashImage image = {nullptr, 0, {nullptr, 0}};

    ImageBuild() = default;
    ImageBuild(const ImageBuild&) = delete;
    ImageBuild& operator=(const ImageBuild&) = delete;
    ~ImageBuild() { FlashImageFree(&image); }
};

// Runs the build steps on an input; stops after the scan when the file is refused.
inline void BuildImage(const InputFile& input, ImageBuild* build) {
    build->mode = SrecScan(input);
    if (build->mode == CHECKSUM_UNKNOWN) {
        return;
    }
    {
        Said said;
        build->sizePass = SrecLoad(input, nullptr, nullptr, 0, 0, &build->mode, &build->sizeStats);
        build->sizeMessages = CountChecksumMessages(said);
    }
    build->allocated = FlashImageAlloc(&build->image, build->sizePass) == 0;
    if (!build->allocated) {
        return;
    }
    Said said;
    build->fillPass = SrecLoad(input, build->image.bytes, build->image.map.blocks, build->sizePass,
                               IMAGE_BLOCK_SHIFT, &build->mode, &build->fillStats);
    build->fillMessages = CountChecksumMessages(said);
}

// Known bytes at an address; everything outside the spans must read as erased.
struct Span {
    uint64_t address;
    std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> ExpectedImage(uint64_t size, const std::vector<Span>& spans) {
    std::vector<uint8_t> image(static_cast<size_t>(size + IMAGE_BLOCK_SIZE - 1), 0xFF);
    for (const Span& span : spans) {
        for (size_t i = 0; i < span.bytes.size(); ++i) {
            image.at(static_cast<size_t>(span.address + i)) = span.bytes[i];
        }
    }
    return image;
}

// A block is marked exactly when some byte of a span lies in it.
inline std::vector<uint8_t> ExpectedMap(uint64_t size, const std::vector<Span>& spans) {
    std::vector<uint8_t> map(static_cast<size_t>((size + IMAGE_BLOCK_SIZE - 1) / IMAGE_BLOCK_SIZE),
                             0);
    for (const Span& span : spans) {
        for (size_t i = 0; i < span.bytes.size(); ++i) {
            map.at(static_cast<size_t>((span.address + i) / IMAGE_BLOCK_SIZE)) = 1;
        }
    }
    return map;
}

// Index of the first byte that differs, or -1 when both are equal (lengths included).
inline long long FirstDifference(const uint8_t* actual, size_t length,
                                 const std::vector<uint8_t>& expected) {
    if (length != expected.size()) {
        return static_cast<long long>(length < expected.size() ? length : expected.size());
    }
    for (size_t i = 0; i < length; ++i) {
        if (actual[i] != expected[i]) {
            return static_cast<long long>(i);
        }
    }
    return -1;
}

inline void ExpectImageEquals(const ImageBuild& build, const std::vector<Span>& spans) {
    ASSERT_TRUE(build.allocated);
    std::vector<uint8_t> image = ExpectedImage(build.image.size, spans);
    std::vector<uint8_t> map = ExpectedMap(build.image.size, spans);
    EXPECT_EQ(FlashImageBytes(build.image.size), image.size());
    EXPECT_EQ(build.image.map.count, map.size());
    EXPECT_EQ(FirstDifference(build.image.bytes, FlashImageBytes(build.image.size), image), -1)
        << "first image byte that differs";
    EXPECT_EQ(FirstDifference(build.image.map.blocks, build.image.map.count, map), -1)
        << "first map byte that differs";
}
