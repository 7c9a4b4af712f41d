// The station's events to everything that follows them: the terminal (which keeps the record), the
// board in the browser and the bench's hooks, in that order. Gives each device its record id.
#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "app/Station.h"
#include "app/StationHooks.h"
#include "board/BoardState.h"

namespace ostra::cli {

class CStationFanOut : public app::IStationSink {
public:
    // board and hooks: null for none. runId: this station's run, unique on its host.
    // places: the operator's names for positions.
    CStationFanOut(app::IStationSink& terminal, board::CBoardState* board, app::CStationHooks* hooks,
                   const app::StationImage& image, std::string runId, std::map<std::string, std::string> places = {});

    void State(const std::string& port, app::PortState state, const std::string& why) override;
    void Device(const std::string& port, const serial::PortDetails& usb, const std::string& model) override;
    void Progress(const std::string& port, const std::string& component, int pos, int upper) override;
    void Outcome(const app::StationOutcome& outcome, const app::StationTotals& totals) override;
    void RecordState(size_t pending, const std::string& why) override;
    void RecordBehind(size_t behind, const std::string& why) override;
    std::string OutcomeId(const std::string& port) override { return IdOf(port, false); }
    void Placed(const std::string& port, const std::string& position) override;

    // A hook that failed: on standard error and the board.
    void HookFailed(const app::HookFailure& failure);

private:
    // The id of the device on the port, made when it is first seen.
    std::string IdOf(const std::string& port, bool fresh);

    app::IStationSink& m_terminal;
    board::CBoardState* m_board;
    app::CStationHooks* m_hooks;
    const app::StationImage& m_image;
    const std::string m_runId;
    std::mutex m_mutex;
    unsigned long long m_count = 0;
    std::map<std::string, std::string> m_ids;
    const std::map<std::string, std::string> m_places;
    std::map<std::string, std::string> m_positions;  // by port
};

// "HOST-20261216T103245Z-PID": what each record id of this run starts with.
std::string StationRunId(const std::string& host);

}  // namespace ostra::cli
