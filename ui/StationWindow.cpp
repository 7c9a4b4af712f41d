#include "ui/StationWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "app/Profile.h"
#include "app/WindowPieces.h"
#include "ui/WindowLook.h"

namespace ostra::ui {

namespace {

enum Column { STATE, SOCKET, DEVICE, BAR, RESULT, COLUMNS };
constexpr const char* HEADERS[] = {"State", "Socket", "Device", "Progress", "Last outcome"};
constexpr int DEFAULT_WIDTH = 900;
constexpr int DEFAULT_HEIGHT = 420;
constexpr int STATE_POINT_SIZE = 16;
constexpr int DETAIL_POINT_SIZE = 11;
constexpr int STATE_PADDING_PX = 6;
constexpr int BAR_WIDTH_PX = 170;
constexpr int ROW_SPACING_PX = 4;
constexpr int FULL = 100;
constexpr QRgb FAILED_TEXT = 0xA00000;
constexpr QRgb NOTE_TEXT = 0x404040;
constexpr QRgb STOPPING_BACKGROUND = 0xFFD966;
constexpr app::RowState ALL_STATES[] = {app::RowState::Absent, app::RowState::Waiting, app::RowState::Updating,
                                        app::RowState::Done,   app::RowState::Failed,  app::RowState::NotAPort,
                                        app::RowState::Stopped};

// The inspection's texts into the window's labels, its messages into the message line.
class LabelInspection : public image::IInspectionSink {
public:
    LabelInspection(QLabel* const* texts, app::CStationView& view) : m_texts(texts), m_view(view) {}
    void ShowText(image::FileField field, const std::string& text) override
    {
        m_texts[Index(field)]->setText(QString::fromStdString(text));
    }
    void EnableStartDownload() override {}
    void ShowMessage(const std::string& text) override { m_view.SetMessage(text); }

private:
    QLabel* const* m_texts;
    app::CStationView& m_view;
};

QString StateText(app::RowState state)
{
    const app::RowLook look = app::LookOf(state);
    return QString::fromUtf8(look.symbol) + " " + QString::fromUtf8(look.word);
}

void SetColours(QWidget* w, QRgb background, QRgb text)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Window, QColor(background));
    p.setColor(QPalette::WindowText, QColor(text));
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

void SetTextColour(QWidget* w, QRgb text)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, QColor(text));
    w->setPalette(p);
}

QFont Sized(QFont f, int points, bool bold)
{
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

QString Lines(const std::vector<std::string>& parts)
{
    QStringList lines;
    for (const std::string& p : parts)
        if (!p.empty())
            lines << QString::fromStdString(p);
    return lines.join('\n');
}

}  // namespace

CStationWindow::CStationWindow(std::vector<std::string> ports, QWidget* parent)
    : QWidget(parent), m_ports(std::move(ports))
{
    setWindowTitle("Ostra station");
    setWindowIcon(StationIcon());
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
    for (image::FileField field : image::ALL_FILE_FIELDS) {
        const size_t i = Index(field);
        m_fileTexts[i] = new QLabel;
        texts->addWidget(new QLabel(QString(app::FileFieldLabel(field)) + ":"));
        texts->addWidget(m_fileTexts[i], 1);
    }
    layout->addLayout(texts);
    m_message = new QLabel;
    m_message->setWordWrap(true);
    m_message->hide();
    layout->addWidget(m_message);

    auto* recordRow = new QHBoxLayout;
    m_record = new QLineEdit(QString::fromStdString(app::StationRecordPath(app::BuildIniPath())));
    recordRow->addWidget(new QLabel("Record file:"));
    recordRow->addWidget(m_record, 1);
    m_start = new QPushButton("Start");
    m_stop = new QPushButton("Stop");
    m_start->setEnabled(false);
    m_stop->setEnabled(false);
    recordRow->addWidget(m_start);
    recordRow->addWidget(m_stop);
    layout->addLayout(recordRow);

    m_stopping = new QLabel;
    m_stopping->setFont(Sized(font(), STATE_POINT_SIZE, true));
    SetColours(m_stopping, STOPPING_BACKGROUND, 0x000000);
    m_stopping->setMargin(STATE_PADDING_PX);
    m_stopping->hide();
    layout->addWidget(m_stopping);

    // One grid for every row, so that the columns line up; each socket's row has its detail line
    // under it across the whole width, wrapped, so that no failure is cut.
    auto* rows = new QWidget;
    auto* rowsLayout = new QVBoxLayout(rows);
    m_grid = new QGridLayout;
    m_grid->setVerticalSpacing(ROW_SPACING_PX);
    for (int c = 0; c < COLUMNS; ++c) {
        auto* header = new QLabel(HEADERS[c]);
        header->setFont(Sized(font(), font().pointSize(), true));
        m_grid->addWidget(header, 0, c);
    }
    // The state column fits the longest state: a state is never cut.
    const QFont stateFont = Sized(font(), STATE_POINT_SIZE, true);
    int stateWidth = 0;
    for (app::RowState s : ALL_STATES)
        stateWidth = std::max(stateWidth, QFontMetrics(stateFont).horizontalAdvance(StateText(s)));
    m_grid->setColumnMinimumWidth(STATE, stateWidth + 3 * STATE_PADDING_PX);
    m_grid->setColumnMinimumWidth(BAR, BAR_WIDTH_PX);
    m_grid->setColumnStretch(SOCKET, 2);
    m_grid->setColumnStretch(RESULT, 1);
    rowsLayout->addLayout(m_grid);
    rowsLayout->addStretch(1);
    m_area = new QScrollArea;
    m_area->setWidgetResizable(true);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_area->setWidget(rows);
    layout->addWidget(m_area, 1);

    m_totals = new QLabel(QString::fromStdString(app::TotalsLine(app::StationTotals{})));
    layout->addWidget(m_totals);
    // Large and red, for the whole bench to see: the station has stopped taking devices.
    m_recordAlarm = new QLabel;
    m_recordAlarm->setFont(Sized(font(), STATE_POINT_SIZE, true));
    SetColours(m_recordAlarm, app::LookOf(app::RowState::Failed).background, app::LookOf(app::RowState::Failed).text);
    m_recordAlarm->setMargin(STATE_PADDING_PX);
    m_recordAlarm->setWordWrap(true);
    m_recordAlarm->hide();
    layout->addWidget(m_recordAlarm);

    connect(m_choose, &QPushButton::clicked, this, &CStationWindow::Choose);
    connect(m_start, &QPushButton::clicked, this, &CStationWindow::Start);
    connect(m_stop, &QPushButton::clicked, this, &CStationWindow::Stop);
    // The ports' threads never wait for this one: they leave the view's snapshot to be read here.
    m_view.SetOnChange([this] { QMetaObject::invokeMethod(this, [this] { Refresh(); }, Qt::QueuedConnection); });
    resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
}

CStationWindow::~CStationWindow()
{
    m_view.SetOnChange(nullptr);
}

void CStationWindow::Choose()
{
    const QString path = QFileDialog::getOpenFileName(this, "Image", m_image->text());
    // A cancelled dialog gives an empty path, and the image already loaded stays.
    if (!path.isEmpty())
        LoadImage(path);
}

bool CStationWindow::LoadImage(const QString& path)
{
    if (Running())
        return false;
    for (QLabel* l : m_fileTexts)
        l->clear();
    m_view.SetMessage("");
    m_image->setText(path);
    LabelInspection sink(m_fileTexts, m_view);
    std::string why;
    const image::InspectOutcome outcome = app::LoadStationImage(path.toStdString(), sink, m_loaded, why);
    if (outcome == image::InspectOutcome::NotOpened)
        m_view.SetMessage(why);
    m_correct = outcome == image::InspectOutcome::Correct;
    m_view.SetImageCorrect(m_correct);
    Refresh();
    return m_correct;
}

void CStationWindow::Start()
{
    if (Running() || !m_correct)
        return;
    const app::CStationRun::Where where{m_ports, m_record->text().toStdString(), app::BuildIniPath()};
    m_run.Start(m_loaded, m_driver ? *m_driver : serial::PlatformSerialDriver(), os::SystemClock(), where, [this] {
        QMetaObject::invokeMethod(this, [this] { Finished(); }, Qt::QueuedConnection);
    });
    Refresh();
}

void CStationWindow::Stop()
{
    m_run.Stop();
    Refresh();
}

void CStationWindow::Finished()
{
    m_run.Finish();
    Refresh();
}

void CStationWindow::closeEvent(QCloseEvent* event)
{
    // Closing ends the updates under way after their packet, as a second Ctrl-C does.
    m_run.Interrupt();
    Finished();
    event->accept();
}

void CStationWindow::Refresh()
{
    m_shown = m_view.Snapshot();
    const app::StationViewState& s = m_shown;
    while (m_rowWidgets.size() < s.rows.size()) {
        const int at = 1 + 2 * static_cast<int>(m_rowWidgets.size());
        RowWidgets w{};
        w.state = new QLabel;
        w.state->setFont(Sized(font(), STATE_POINT_SIZE, true));
        w.state->setMargin(STATE_PADDING_PX);
        w.socket = new QLabel;
        w.socket->setFont(Sized(font(), DETAIL_POINT_SIZE, false));
        w.socket->setTextInteractionFlags(Qt::TextSelectableByMouse);
        w.device = new QLabel;
        // The component above a bar of its own width: a style that draws the text beside the bar
        // would make each row's bar as long as its text leaves room for.
        auto* progress = new QWidget;
        auto* stack = new QVBoxLayout(progress);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        w.component = new QLabel;
        w.bar = new QProgressBar;
        w.bar->setRange(0, FULL);
        w.bar->setTextVisible(false);
        w.bar->setFixedWidth(BAR_WIDTH_PX);
        stack->addWidget(w.component);
        stack->addWidget(w.bar);
        w.result = new QLabel;
        w.result->setWordWrap(true);
        w.detail = new QLabel;
        w.detail->setWordWrap(true);
        w.detail->setFont(Sized(font(), DETAIL_POINT_SIZE, false));
        w.detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_grid->addWidget(w.state, at, STATE);
        m_grid->addWidget(w.socket, at, SOCKET);
        m_grid->addWidget(w.device, at, DEVICE);
        m_grid->addWidget(progress, at, BAR);
        m_grid->addWidget(w.result, at, RESULT);
        m_grid->addWidget(w.detail, at + 1, STATE, 1, COLUMNS);
        m_rowWidgets.push_back(w);
    }
    for (size_t i = 0; i < m_rowWidgets.size(); ++i) {
        RowWidgets& w = m_rowWidgets[i];
        const bool used = i < s.rows.size();
        for (QWidget* x : std::initializer_list<QWidget*>{w.state, w.socket, w.device, w.bar->parentWidget(), w.result})
            x->setVisible(used);
        if (used)
            ShowRow(w, s.rows[i]);
        else
            w.detail->hide();
    }

    m_message->setText(QString::fromStdString(s.message));
    m_message->setVisible(!s.message.empty());
    m_totals->setText(QString::fromStdString(s.totals));
    m_recordAlarm->setText(QString::fromStdString(s.alarm));
    m_recordAlarm->setVisible(!s.alarm.empty());
    m_stopping->setText(QString::fromStdString(s.stopping));
    m_stopping->setVisible(!s.stopping.empty());
    // A control greyed under the focus hands it to the read-only image box, never to one a stray key
    // changes (Stop, say).
    const struct {
        QWidget* widget;
        bool enabled;
    } controls[] = {{m_start, s.startEnabled}, {m_stop, s.stopEnabled}, {m_choose, s.settingsEnabled},
                    {m_record, s.settingsEnabled}};
    for (const auto& c : controls)
        if (!c.enabled && c.widget->hasFocus())
            m_image->setFocus();
    for (const auto& c : controls)
        c.widget->setEnabled(c.enabled);
    m_stop->setText(QString::fromStdString(s.stopText));
}

void CStationWindow::ShowRow(RowWidgets& w, const app::StationRow& row)
{
    const app::RowLook look = app::LookOf(row.state);
    w.state->setText(StateText(row.state));
    SetColours(w.state, look.background, look.text);
    std::string where = row.place;
    if (!row.position.empty())
        where += where.empty() ? row.position : " (" + row.position + ")";
    w.socket->setText(Lines({where, row.port}));
    w.device->setText(Lines({row.model, row.usbSerial}));
    w.bar->setValue(row.percent);
    w.bar->setFormat(row.component.empty() ? QString() : QString::fromStdString(row.component) + " %p%");
    w.component->setText(w.bar->text());
    w.result->setText(QString::fromStdString(row.result));
    w.result->setFont(Sized(font(), font().pointSize(), row.resultFailed));
    SetTextColour(w.result, row.resultFailed ? FAILED_TEXT : palette().color(QPalette::WindowText).rgb());
    w.detail->setText(QString::fromStdString(row.detail));
    SetTextColour(w.detail, row.resultFailed ? FAILED_TEXT : NOTE_TEXT);
    w.detail->setVisible(!row.detail.empty());
}

const CStationWindow::RowWidgets* CStationWindow::WidgetsOf(const std::string& port) const
{
    for (size_t i = 0; i < m_shown.rows.size() && i < m_rowWidgets.size(); ++i)
        if (m_shown.rows[i].port == port)
            return &m_rowWidgets[i];
    return nullptr;
}

std::vector<std::string> CStationWindow::RowPorts() const
{
    std::vector<std::string> ports;
    for (const app::StationRow& r : m_shown.rows)
        ports.push_back(r.port);
    return ports;
}

QString CStationWindow::StateOf(const std::string& port) const
{
    const RowWidgets* w = WidgetsOf(port);
    // The word after the symbol.
    return w ? w->state->text().section(' ', 1, -1) : QString();
}

QString CStationWindow::SymbolOf(const std::string& port) const
{
    const RowWidgets* w = WidgetsOf(port);
    return w ? w->state->text().section(' ', 0, 0) : QString();
}

QColor CStationWindow::StateColourOf(const std::string& port) const
{
    const RowWidgets* w = WidgetsOf(port);
    return w ? w->state->palette().color(QPalette::Window) : QColor();
}

QString CStationWindow::SocketOf(const std::string& port) const
{
    const RowWidgets* w = WidgetsOf(port);
    return w ? w->socket->text() : QString();
}

int CStationWindow::PercentOf(const std::string& port) const
{
    const RowWidgets* w = WidgetsOf(port);
    return w ? w->bar->value() : 0;
}

QString CStationWindow::BarTextOf(const std::string& port) const
{
    const RowWidgets* w = WidgetsOf(port);
    return w ? w->bar->text() : QString();
}

QString CStationWindow::ResultOf(const std::string& port) const
{
    const RowWidgets* w = WidgetsOf(port);
    return w ? w->result->text() : QString();
}

QString CStationWindow::DetailOf(const std::string& port) const
{
    const RowWidgets* w = WidgetsOf(port);
    return w && !w->detail->isHidden() ? w->detail->text() : QString();
}

bool CStationWindow::ShownWhole(const std::string& port) const
{
    const RowWidgets* w = WidgetsOf(port);
    if (!w || !w->state->isVisible())
        return false;
    const QRect sight = m_area->viewport()->rect();
    auto whole = [&](const QLabel* l) {
        const QRect at(l->mapTo(m_area->viewport(), QPoint(0, 0)), l->size());
        const QSize needs = l->wordWrap() ? QSize(l->minimumSizeHint().width(), l->heightForWidth(l->width()))
                                          : l->sizeHint();
        return sight.contains(at) && l->width() >= needs.width() && l->height() >= needs.height();
    };
    return whole(w->state) && (w->detail->isHidden() || whole(w->detail));
}

int RunStationWindow(int& argc, char** argv, const char* image)
{
    QApplication app(argc, argv);
    ApplyClassicLook(app);
    CStationWindow window;
    if (image)
        window.LoadImage(QString::fromLocal8Bit(image));
    window.show();
    return app.exec();
}

}  // namespace ostra::ui
