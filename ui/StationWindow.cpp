#include "ui/StationWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QProgressBar>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "app/Profile.h"
#include "ui/WindowLook.h"

namespace {

enum Column { PORT, POSITION, USB, MODEL, STATE, BAR, RESULT, COLUMNS };
constexpr int STATE_POINT_SIZE = 16;
constexpr int BAR_WIDTH_PX = 200;
constexpr int FULL = 100;
constexpr int CLOSE_WAIT_MS = 50;
constexpr FileField FIELDS[] = {FileField::Model, FileField::Ui, FileField::Dsp, FileField::Gps, FileField::Db};
constexpr const char* FIELD_NAMES[] = {"Model", "UI", "DSP", "GPS", "GPS DB"};

// The inspection's texts into the window's labels, its messages into the message line.
class LabelInspection : public IInspectionSink {
public:
    LabelInspection(QLabel* const* texts, QLabel* message) : m_texts(texts), m_message(message) {}
    void ShowText(FileField field, const std::string& text) override
    {
        for (size_t i = 0; i < std::size(FIELDS); ++i)
            if (FIELDS[i] == field)
                m_texts[i]->setText(QString::fromStdString(text));
    }
    void EnableStartDownload() override {}
    void ShowMessage(const std::string& text) override { m_message->setText(QString::fromStdString(text)); }

private:
    QLabel* const* m_texts;
    QLabel* m_message;
};

QString StateText(PortState state, const std::string& why)
{
    QString text = PortStateName(state);
    if (!why.empty())
        text += ": " + QString::fromStdString(why);
    return text;
}

}  // namespace

CStationWindow::CStationWindow(std::vector<std::string> ports, QWidget* parent)
    : QWidget(parent), m_ports(std::move(ports))
{
    setWindowTitle("Ostra station");
    auto* layout = new QVBoxLayout(this);

    auto* imageRow = new QHBoxLayout;
    m_image = new QLineEdit;
    m_image->setReadOnly(true);
    m_choose = new QPushButton("Choose...");
    imageRow->addWidget(new QLabel("Image:"));
    imageRow->addWidget(m_image, 1);
    imageRow->addWidget(m_choose);
    layout->addLayout(imageRow);

    auto* texts = new QHBoxLayout;
    for (size_t i = 0; i < std::size(FIELDS); ++i) {
        m_fileTexts[i] = new QLabel;
        texts->addWidget(new QLabel(QString(FIELD_NAMES[i]) + ":"));
        texts->addWidget(m_fileTexts[i], 1);
    }
    layout->addLayout(texts);
    m_message = new QLabel;
    layout->addWidget(m_message);

    auto* recordRow = new QHBoxLayout;
    m_record = new QLineEdit(QString::fromStdString(ProfileGetString(
        STATION_SECTION, STATION_RECORD_KEY, STATION_DEFAULT_RECORD, MAX_PATH_CHARS, BuildIniPath())));
    recordRow->addWidget(new QLabel("Record file:"));
    recordRow->addWidget(m_record, 1);
    m_start = new QPushButton("Start");
    m_stop = new QPushButton("Stop");
    m_start->setEnabled(false);
    m_stop->setEnabled(false);
    recordRow->addWidget(m_start);
    recordRow->addWidget(m_stop);
    layout->addLayout(recordRow);

    m_table = new QTableWidget(0, COLUMNS);
    m_table->setHorizontalHeaderLabels({"Port", "Position", "USB serial", "Model", "State", "Progress", "Result"});
    m_table->horizontalHeader()->setSectionResizeMode(STATE, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(PORT, QHeaderView::ResizeToContents);
    m_table->setColumnWidth(BAR, BAR_WIDTH_PX);
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(m_table, 1);
    m_totals = new QLabel(QString::fromStdString(TotalsLine(StationTotals{})));
    layout->addWidget(m_totals);
    // Large and red, for the whole bench to see: the station has stopped taking devices.
    m_recordAlarm = new QLabel;
    QFont alarm = m_recordAlarm->font();
    alarm.setPointSize(STATE_POINT_SIZE);
    alarm.setBold(true);
    m_recordAlarm->setFont(alarm);
    m_recordAlarm->setStyleSheet("QLabel { color: white; background-color: #c00000; padding: 6px; }");
    m_recordAlarm->setWordWrap(true);
    m_recordAlarm->hide();
    layout->addWidget(m_recordAlarm);

    connect(m_choose, &QPushButton::clicked, this, &CStationWindow::Choose);
    connect(m_start, &QPushButton::clicked, this, &CStationWindow::Start);
    connect(m_stop, &QPushButton::clicked, this, &CStationWindow::Stop);
    resize(900, 420);
}

CStationWindow::~CStationWindow()
{
    m_stopAccepting = true;
    m_interrupt = true;
    Finished();
}

template <class F> void CStationWindow::OnWindowThread(F&& f)
{
    if (QThread::currentThread() == thread())
        f();
    else
        QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::BlockingQueuedConnection);
}

void CStationWindow::Choose()
{
    const QString path = QFileDialog::getOpenFileName(this, "Image", m_image->text());
    if (!path.isEmpty())
        LoadImage(path);
}

bool CStationWindow::LoadImage(const QString& path)
{
    if (Running())
        return false;
    for (QLabel* l : m_fileTexts)
        l->clear();
    m_message->clear();
    m_image->setText(path);
    LabelInspection sink(m_fileTexts, m_message);
    std::string why;
    const InspectOutcome outcome = LoadStationImage(path.toStdString(), sink, m_loaded, why);
    if (outcome == InspectOutcome::NotOpened)
        m_message->setText(QString::fromStdString(why));
    m_correct = outcome == InspectOutcome::Correct;
    m_start->setEnabled(m_correct);
    return m_correct;
}

void CStationWindow::Start()
{
    if (Running() || !m_correct)
        return;
    const std::string recordPath = m_record->text().toStdString();
    std::string why;
    if (!m_recordFile.Open(recordPath, why)) {
        m_message->setText(QString::fromStdString(recordPath + ": " + why));
        return;
    }
    ProfileWriteString(STATION_SECTION, STATION_RECORD_KEY, recordPath, BuildIniPath());
    m_stopAccepting = false;
    m_interrupt = false;
    StationSettings settings;
    settings.ports = m_ports;
    settings.stopAccepting = &m_stopAccepting;
    settings.interrupt = &m_interrupt;
    settings.record = &m_recordFile;
    m_events = OpenPortEvents();
    settings.events = m_events.get();
    m_station = std::make_unique<CStation>(m_loaded, PlatformSerialDriver(), SystemClock(),
                                           static_cast<IStationSink&>(*this), settings);
    for (QWidget* w : std::initializer_list<QWidget*>{m_start, m_choose, m_record})
        w->setEnabled(false);
    m_stop->setEnabled(true);
    m_runEnded = false;
    m_thread = std::thread([this] {
        m_station->Run();
        m_runEnded = true;
        QMetaObject::invokeMethod(this, [this] { Finished(); }, Qt::QueuedConnection);
    });
}

void CStationWindow::Stop()
{
    m_stopAccepting = true;
    m_stop->setEnabled(false);
}

void CStationWindow::Finished()
{
    if (!m_thread.joinable())
        return;
    // The station's last calls may still wait for this thread: let them through while it ends.
    while (!m_runEnded) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, CLOSE_WAIT_MS);
        std::this_thread::sleep_for(std::chrono::milliseconds(CLOSE_WAIT_MS / 5));
    }
    m_thread.join();
    m_totals->setText(QString::fromStdString(TotalsLine(m_station->Totals())));
    m_station.reset();
    m_recordFile.Close();
    // Outcomes still unwritten stay with the window: the next Start writes them first.
    ShowRecordAlarm(m_recordFile.Pending(), m_recordFile.Why(), false);
    for (QWidget* w : std::initializer_list<QWidget*>{m_start, m_choose, m_record})
        w->setEnabled(true);
    m_start->setEnabled(m_correct);
    m_stop->setEnabled(false);
}

void CStationWindow::closeEvent(QCloseEvent* event)
{
    // Closing ends the updates under way after their packet, as a second Ctrl-C does.
    m_stopAccepting = true;
    m_interrupt = true;
    Finished();
    event->accept();
}

int CStationWindow::RowOf(const std::string& port)
{
    auto it = m_rows.find(port);
    if (it != m_rows.end())
        return it->second;
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    for (int c = 0; c < COLUMNS; ++c)
        if (c != BAR)
            m_table->setItem(row, c, new QTableWidgetItem);
    m_table->item(row, PORT)->setText(QString::fromStdString(port));
    QFont big = m_table->font();
    big.setPointSize(STATE_POINT_SIZE);
    big.setBold(true);
    m_table->item(row, STATE)->setFont(big);
    auto* bar = new QProgressBar;
    bar->setRange(0, FULL);
    bar->setValue(0);
    m_table->setCellWidget(row, BAR, bar);
    m_table->resizeRowToContents(row);
    m_rows[port] = row;
    return row;
}

void CStationWindow::SetCell(int row, int column, const QString& text) { m_table->item(row, column)->setText(text); }

void CStationWindow::State(const std::string& port, PortState state, const std::string& why)
{
    OnWindowThread([&] {
        const int row = RowOf(port);
        SetCell(row, STATE, StateText(state, why));
        if (state == PortState::Updating) {
            SetCell(row, USB, "");
            SetCell(row, MODEL, "");
            SetCell(row, RESULT, "");
            static_cast<QProgressBar*>(m_table->cellWidget(row, BAR))->setValue(0);
        }
    });
}

void CStationWindow::Device(const std::string& port, const PortDetails& usb, const std::string& model)
{
    OnWindowThread([&] {
        const int row = RowOf(port);
        if (!usb.position.empty())
            SetCell(row, POSITION, QString::fromStdString(usb.position));
        SetCell(row, USB, QString::fromStdString(usb.usbSerial));
        SetCell(row, MODEL, QString::fromStdString(model));
    });
}

void CStationWindow::Placed(const std::string& port, const std::string& position)
{
    OnWindowThread([&] { SetCell(RowOf(port), POSITION, QString::fromStdString(position)); });
}

void CStationWindow::Progress(const std::string& port, const std::string& component, int pos, int upper)
{
    const int percent = upper > 0 ? std::clamp(FULL * pos / upper, 0, FULL) : 0;
    {
        // Only a new percent is worth a trip to the window's thread.
        std::lock_guard<std::mutex> g(m_percentMutex);
        int& last = m_lastPercent[port];
        if (last == percent)
            return;
        last = percent;
    }
    OnWindowThread([&] {
        const int row = RowOf(port);
        auto* bar = static_cast<QProgressBar*>(m_table->cellWidget(row, BAR));
        bar->setValue(percent);
        bar->setFormat(QString::fromStdString(component) + " %p%");
    });
}

void CStationWindow::Outcome(const StationOutcome& o, const StationTotals& totals)
{
    OnWindowThread([&] {
        const int row = RowOf(o.port);
        QString result = StationResultWord(o.result);
        if (o.failure.kind != FailureKind::None)
            result += QString(": ") + FailureKindName(o.failure.kind);
        SetCell(row, RESULT, result);
        m_totals->setText(QString::fromStdString(TotalsLine(totals)));
    });
    std::lock_guard<std::mutex> g(m_percentMutex);
    m_lastPercent[o.port] = -1;
}

void CStationWindow::RecordState(size_t pending, const std::string& why)
{
    OnWindowThread([&] { ShowRecordAlarm(pending, why, true); });
}

void CStationWindow::ShowRecordAlarm(size_t pending, const std::string& why, bool running)
{
    if (pending == 0) {
        m_recordAlarm->hide();
        return;
    }
    QString text = QString("The record file cannot be written: %1. %2 not kept. ")
                       .arg(QString::fromStdString(why))
                       .arg(pending == 1 ? QString("1 outcome is") : QString("%1 outcomes are").arg(pending));
    text += running ? "No device is taken until they are; they are written again every few seconds."
                    : "They are written first at the next Start.";
    m_recordAlarm->setText(text);
    m_recordAlarm->show();
}

int RunStationWindow(int& argc, char** argv, const char* image)
{
    QApplication app(argc, argv);
    ui::ApplyClassicLook(app);
    CStationWindow window;
    if (image)
        window.LoadImage(QString::fromLocal8Bit(image));
    window.show();
    return app.exec();
}

QString CStationWindow::StateOf(const std::string& port) const
{
    auto it = m_rows.find(port);
    return it == m_rows.end() ? QString() : m_table->item(it->second, STATE)->text();
}

int CStationWindow::PercentOf(const std::string& port) const
{
    auto it = m_rows.find(port);
    return it == m_rows.end() ? 0 : static_cast<QProgressBar*>(m_table->cellWidget(it->second, BAR))->value();
}

QString CStationWindow::ResultOf(const std::string& port) const
{
    auto it = m_rows.find(port);
    return it == m_rows.end() ? QString() : m_table->item(it->second, RESULT)->text();
}
