/*
 * Runs the link against a caller's target and decodes what it wrote, flushing the queue before
 * each look at the record.
 */
#include "tests/support/sim_session.h"

#include "adapter/adapter.h"
#include "link/link.h"

SimSession::SimSession(SimPinTarget* target, bool fast) {
    AdapterSelect("sim:target=none");
    SimSetTestTarget(target);
    SimKeepRecord(true);
    SimRecordClear();
    LinkSettings settings = {230400, 0, 0x0B, false, fast};
    started_ = LinkStart(settings);
    // Drops what the start recorded; before_ then holds the levels against which the next byte's
    // edges are judged.
    SimRecordClear();
    before_ = PortState;
}

SimSession::~SimSession() {
    if (started_) {
        LinkClose();
    }
    SimSetTestTarget(nullptr);
    SimKeepRecord(false);
    SimRecordClear();
}

std::vector<uint8_t> SimSession::Bytes() {
    LinkFlush();
    return WrittenBytes(SimRecord());
}

std::vector<JtagEvent> SimSession::Events(Tap initial) {
    LinkFlush();
    return DecodeRecord(SimRecord(), initial, before_);
}

void SimSession::Clear() {
    LinkFlush();
    SimRecordClear();
    before_ = PortState;
}
