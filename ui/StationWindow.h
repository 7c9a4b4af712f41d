// The station's window (ostra-tool --station): for people at the bench who do not use a terminal.
// The image and its inspection's texts, Start/Stop, one row per socket with a large coloured state,
// a bar and the last outcome's whole text, the totals and the record file. It runs the same station
// core as ostra station; what it shows comes from the station's view, read on the window's thread.
#pragma once

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>
#include <string>
#include <vector>

#include "app/Station.h"
#include "app/StationRun.h"
#include "app/StationView.h"
#include "app/WindowPieces.h"

class QGridLayout;

namespace ostra::ui {

class CStationWindow : public QWidget {
    Q_OBJECT
public:
    // ports: the ports to listen on; empty for the system's (or OSTRA_PORTS).
    explicit CStationWindow(std::vector<std::string> ports = {}, QWidget* parent = nullptr);
    ~CStationWindow() override;

    // The ports as another driver sees them (tests); before Start.
    void SetDriver(serial::ISerialDriver& driver) { m_driver = &driver; }
    // Reads and inspects the image as "Open" does; Start is enabled when it is correct.
    bool LoadImage(const QString& path);
    void Start();
    // Takes no new device and lets the updates under way finish; pressed again during the finish,
    // ends them after their packet.
    void Stop();
    bool Running() const { return m_run.Running(); }

    // What the window shows, for tests and the screenshot.
    QPushButton* StartButton() const { return m_start; }
    QPushButton* StopButton() const { return m_stop; }
    QLineEdit* RecordEdit() const { return m_record; }
    QString FileText(int field) const { return m_fileTexts[field]->text(); }
    QString Message() const { return m_message->text(); }
    QString TotalsText() const { return m_totals->text(); }
    QString StoppingText() const { return m_stopping->isHidden() ? QString() : m_stopping->text(); }
    // What the window says of a record that cannot be written; empty while it keeps every outcome.
    QString RecordAlarm() const { return m_recordAlarm->isHidden() ? QString() : m_recordAlarm->text(); }
    // The ports of the rows, top to bottom.
    std::vector<std::string> RowPorts() const;
    // A port's row: its state's word, symbol and colour, its socket (place, position and port), the
    // bar, the last outcome and the line under it; empty when it has no row.
    QString StateOf(const std::string& port) const;
    QString SymbolOf(const std::string& port) const;
    QColor StateColourOf(const std::string& port) const;
    QString SocketOf(const std::string& port) const;
    int PercentOf(const std::string& port) const;
    QString BarTextOf(const std::string& port) const;
    QString ResultOf(const std::string& port) const;
    QString DetailOf(const std::string& port) const;
    // Whether the row's state and the line under it are in sight and not cut.
    bool ShownWhole(const std::string& port) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct RowWidgets {
        QLabel* state;
        QLabel* socket;
        QLabel* device;
        QLabel* component;
        QProgressBar* bar;
        QLabel* result;
        QLabel* detail;
    };
    void Choose();
    void Finished();
    // Shows the view's latest snapshot.
    void Refresh();
    void ShowRow(RowWidgets& w, const app::StationRow& row);
    const RowWidgets* WidgetsOf(const std::string& port) const;

    std::vector<std::string> m_ports;
    serial::ISerialDriver* m_driver = nullptr;
    QLineEdit* m_image;
    QPushButton* m_choose;
    QLabel* m_fileTexts[image::FILE_FIELD_COUNT];
    QLabel* m_message;
    QPushButton* m_start;
    QPushButton* m_stop;
    QLineEdit* m_record;
    QLabel* m_stopping;
    QScrollArea* m_area;
    QGridLayout* m_grid;
    std::vector<RowWidgets> m_rowWidgets;
    QLabel* m_totals;
    QLabel* m_recordAlarm;

    app::CStationView m_view;
    app::StationViewState m_shown;
    app::StationImage m_loaded;
    bool m_correct = false;
    app::CStationRun m_run{m_view};  // after the view, which it tells until its thread is joined
};

// ostra-tool --station [IMAGE]: the station's window until it is closed.
int RunStationWindow(int& argc, char** argv, const char* image);

}  // namespace ostra::ui
