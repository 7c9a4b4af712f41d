// The station's window (ostra-tool --station): for people at the bench who do not use a terminal.
// The image and its inspection's texts, Start/Stop, one row per port with a bar and a large state,
// the totals and the record file. It runs the same station core as ostra station.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Station.h"
#include "app/StationRecord.h"
#include "app/StationView.h"

class CStationWindow : public QWidget, private IStationSink {
    Q_OBJECT
public:
    // ports: the ports to listen on; empty for the system's (or OSTRA_PORTS).
    explicit CStationWindow(std::vector<std::string> ports = {}, QWidget* parent = nullptr);
    ~CStationWindow() override;

    // Reads and inspects the image as "Open" does; Start is enabled when it is correct.
    bool LoadImage(const QString& path);
    void Start();
    // Takes no new device; the updates under way finish, then Start comes back.
    void Stop();
    bool Running() const { return m_thread.joinable(); }

    // For tests and the screenshot.
    QPushButton* StartButton() const { return m_start; }
    QPushButton* StopButton() const { return m_stop; }
    QLineEdit* RecordEdit() const { return m_record; }
    QString FileText(int field) const { return m_fileTexts[field]->text(); }
    QString Message() const { return m_message->text(); }
    QString TotalsText() const { return m_totals->text(); }
    // What the window says of a record that cannot be written; empty while it keeps every outcome.
    QString RecordAlarm() const { return m_recordAlarm->isHidden() ? QString() : m_recordAlarm->text(); }
    // The row of a port: its state text, its bar's value, its result; empty when it has none.
    QString StateOf(const std::string& port) const;
    int PercentOf(const std::string& port) const;
    QString ResultOf(const std::string& port) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // IStationSink, on the ports' threads: each call waits for the window's thread.
    void State(const std::string& port, PortState state, const std::string& why) override;
    void Device(const std::string& port, const PortDetails& usb, const std::string& model) override;
    void Placed(const std::string& port, const std::string& position) override;
    void Progress(const std::string& port, const std::string& component, int pos, int upper) override;
    void Outcome(const StationOutcome& outcome, const StationTotals& totals) override;
    void RecordState(size_t pending, const std::string& why) override;
    void ShowRecordAlarm(size_t pending, const std::string& why, bool running);

    void Choose();
    void Finished();
    int RowOf(const std::string& port);
    void SetCell(int row, int column, const QString& text);
    template <class F> void OnWindowThread(F&& f);

    std::vector<std::string> m_ports;
    QLineEdit* m_image;
    QPushButton* m_choose;
    QLabel* m_fileTexts[5];
    QLabel* m_message;
    QPushButton* m_start;
    QPushButton* m_stop;
    QLineEdit* m_record;
    QTableWidget* m_table;
    QLabel* m_totals;
    QLabel* m_recordAlarm;

    StationImage m_loaded;
    bool m_correct = false;
    std::unique_ptr<IPortEvents> m_events;  // outlives the station's run
    std::unique_ptr<CStation> m_station;
    CStationRecord m_recordFile;
    std::thread m_thread;
    std::atomic<bool> m_stopAccepting{false};
    std::atomic<bool> m_interrupt{false};
    std::atomic<bool> m_runEnded{false};
    std::map<std::string, int> m_rows;
    std::map<std::string, int> m_lastPercent;  // the ports' threads only, one entry each
    std::mutex m_percentMutex;
};

// ostra-tool --station [IMAGE]: the station's window until it is closed.
int RunStationWindow(int& argc, char** argv, const char* image);
