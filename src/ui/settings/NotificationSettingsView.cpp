// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/NotificationSettingsView.h"

#include "platform/DesktopNotifications.h"
#include "store/Preferences.h"
#include "ui/Formatting.h"
#include "ui/Presentation.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/SettingsStyle.h"
#include "ui/settings/SettingsToggle.h"
#include "ui/settings/WriteFailureNote.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace tokavane
{

// Builds the form for usage alerts and news, and writes a change to the preferences as soon as a
// control moves. The controls share one pattern: try to store, let a note beside the control
// report a failure, and on failure put the control back to the stored value with its signals
// blocked. Turning alerts on goes one step further and asks the desktop for permission, and a
// refusal switches them off again through the same path. Initial values are set before the signals
// are connected, so opening the form stores nothing.
NotificationSettingsView::NotificationSettingsView(
    Preferences &preferences, DesktopNotifications *notifications, QWidget *parent)
    : SettingsForm(parent)
    , m_preferences(preferences)
    , m_notifications(notifications)
{
    setObjectName(QStringLiteral("notificationSettingsView"));

    m_notificationsToggle = new SettingsToggle(tr("Notifications"));
    m_notificationsToggle->setObjectName(QStringLiteral("notificationsToggle"));
    m_notificationsToggle->setChecked(m_preferences.notificationsEnabled());
    connect(m_notificationsToggle, &SettingsToggle::toggled, this, &NotificationSettingsView::notificationsChanged);
    m_notificationsNote = new WriteFailureNote(QStringLiteral("notificationsWriteFailure"));

    SettingsSection *alerts = addSection(tr("Usage Alerts"), QStringLiteral("usageAlertsSection"));
    alerts->addRow(tr("Notifications"), WriteFailureNote::beside(m_notificationsNote, m_notificationsToggle),
        QStringLiteral("notificationsRow"));
    // The key passed here decides which preference the row's slider writes, so it has to belong to
    // the same service as the value beside it.
    alerts->addWidgetRow(thresholdRow(providerName(Provider::claude), QLatin1String(Preferences::claudeThresholdKey),
        m_preferences.claudeThreshold(),
        tr("Measured against Claude's estimated 5-hour window and the reference chosen under Accounts.")));
    alerts->addWidgetRow(thresholdRow(providerName(Provider::codex), QLatin1String(Preferences::codexThresholdKey),
        m_preferences.codexThreshold(), {}));
    QLabel *explanation
        = SettingsStyle::caption(tr("You will be notified when remaining usage falls below the threshold."));
    explanation->setObjectName(QStringLiteral("thresholdExplanation"));
    alerts->addWidgetRow(explanation, QStringLiteral("thresholdExplanationRow"));

    m_newsToggle = new SettingsToggle(tr("Service and model news"));
    m_newsToggle->setObjectName(QStringLiteral("newsToggle"));
    m_newsToggle->setChecked(m_preferences.newsNotifications());
    auto *newsNote = new WriteFailureNote(QStringLiteral("newsWriteFailure"));
    connect(m_newsToggle, &SettingsToggle::toggled, this, [this, newsNote](bool on) {
        if (newsNote->sayUnlessSaved(m_preferences.setNewsNotifications(on)))
            return;
        // Without the blocker, setChecked() would emit toggled() and run this handler again,
        // trying another write right after the failed one.
        const QSignalBlocker block(m_newsToggle);
        m_newsToggle->setChecked(m_preferences.newsNotifications());
    });

    SettingsSection *updates = addSection(tr("Updates"), QStringLiteral("updatesSection"));
    updates->addRow(
        tr("Service and model news"), WriteFailureNote::beside(newsNote, m_newsToggle), QStringLiteral("newsRow"));
}

NotificationSettingsView::~NotificationSettingsView() = default;

// Cuts the fraction off instead of rounding, so 19.9 reads as 19 and a threshold is never shown
// higher than it is when positive.
QString NotificationSettingsView::thresholdText(double percent)
{
    // Tested before the cast below, because converting a NaN, an infinity or a number too large
    // for the integer type is undefined behaviour.
    if (!std::isfinite(percent) || std::fabs(percent) > 1e15)
        return QStringLiteral("\u2013%");
    return wholePercentText(static_cast<qlonglong>(std::trunc(percent)));
}

// Makes the title, slider, value text and failure note for one service. The lower-cased service
// name starts the object names of these widgets, which keeps the two rows apart. An empty `note`
// leaves out the caption.
QWidget *NotificationSettingsView::thresholdRow(
    const QString &service, const QString &key, double value, const QString &note)
{
    const QString id = service.toLower() + QLatin1String("Threshold");
    auto *row = new QWidget;
    row->setObjectName(id + QLatin1String("Row"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto *labels = new QVBoxLayout;
    labels->setSpacing(2);
    const QString title = tr("%1 threshold").arg(service);
    labels->addWidget(SettingsStyle::label(title));
    if (!note.isEmpty()) {
        QLabel *caption = SettingsStyle::caption(note);
        caption->setObjectName(id + QLatin1String("Note"));
        labels->addWidget(caption);
    }
    layout->addLayout(labels, 1);

    // The slider counts steps of 5 so that every value it produces is a multiple of 5.
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(id + QLatin1String("Slider"));
    slider->setAccessibleName(title);
    // With a minimum of 5, a maximum of 95 and a step of 5, the slider runs from 1 to 19. The
    // division is between integers, so the limits have to stay multiples of the step.
    slider->setRange(thresholdMinimum / thresholdStep, thresholdMaximum / thresholdStep);
    slider->setSingleStep(1);
    slider->setPageStep(1);
    slider->setFixedWidth(240);
    // Rounds to the nearest step and is clamped to the range by the slider. A stored 22 gives 4.4,
    // so the handle stands at 4, meaning 20, while the text still says 22. As valueChanged is not
    // connected yet, the stored 22 is left alone until the user moves the slider.
    slider->setValue(int(std::lround(value / thresholdStep)));

    auto *text = SettingsStyle::label(thresholdText(value));
    text->setObjectName(id + QLatin1String("Value"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    text->setFont(mono);
    // A fixed width keeps the slider in place when the number of digits changes.
    text->setFixedWidth(38);
    text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto *failure = new WriteFailureNote(id + QLatin1String("WriteFailure"));
    // Any key other than Claude's is handled as Codex, so a third service would need a branch here
    // and in the handler below.
    const bool claude = key == QLatin1String(Preferences::claudeThresholdKey);
    // Turns steps back into percent, so position 4 stores 20. `percent` starts as the wanted value
    // and is replaced by the stored one after a failure, so the text at the end is right in both
    // cases.
    connect(slider, &QSlider::valueChanged, this, [this, claude, slider, text, failure](int steps) {
        double percent = double(steps * thresholdStep);
        if (!failure->sayUnlessSaved(
                claude ? m_preferences.setClaudeThreshold(percent) : m_preferences.setCodexThreshold(percent))) {
            // Not stored: show what is.
            percent = claude ? m_preferences.claudeThreshold() : m_preferences.codexThreshold();
            // Keeps the move back from emitting valueChanged, which would start a second write
            // from inside this one.
            const QSignalBlocker block(slider);
            slider->setValue(int(std::lround(percent / thresholdStep)));
        }
        text->setText(thresholdText(percent));
    });

    layout->addWidget(failure, 0, Qt::AlignVCenter);
    layout->addWidget(slider, 0, Qt::AlignVCenter);
    layout->addWidget(text, 0, Qt::AlignVCenter);
    return row;
}

// Stores the choice first and asks for permission after that, so a failed write ends here with the
// switch restored and no question put to the desktop.
void NotificationSettingsView::notificationsChanged(bool on)
{
    if (!m_notificationsNote->sayUnlessSaved(m_preferences.setNotificationsEnabled(on))) {
        const QSignalBlocker block(m_notificationsToggle);
        m_notificationsToggle->setChecked(m_preferences.notificationsEnabled());
        return;
    }
    if (on)
        requestPermission();
}

// Signals are deliberately left unblocked in both refusals: setChecked(false) runs
// notificationsChanged(false), which stores the "off" as well. That call does not come back here,
// since permission is asked for just when turning on.
void NotificationSettingsView::requestPermission()
{
    if (!m_notifications) {
        m_notificationsToggle->setChecked(false);
        return;
    }
    // The answer may come after the settings window is closed. The guarded pointer is null by
    // then, where a plain `this` would dangle.
    QPointer<NotificationSettingsView> self(this);
    m_notifications->requestPermission([self](bool granted) {
        // A refusal turns alerts back off without a word; a grant changes nothing.
        if (!granted && self)
            self->m_notificationsToggle->setChecked(false);
    });
}

} // namespace tokavane
