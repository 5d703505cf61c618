// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/SegmentedControl.h"

#include "ui/TokavaneTheme.h"

#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QToolButton>

namespace tokavane
{

namespace
{

    // Builds a row of exclusive tool buttons whose selection lives in a QButtonGroup, where a
    // button's id equals its index in the titles. Clicks, setCurrentIndex and the arrow keys
    // caught by the event filter all end in a button being checked, and the group's idToggled is
    // then passed on as currentIndexChanged. For screen readers, a factory recognises the control
    // by class name and its buttons by a property the constructor sets on them, and picks their
    // roles by the control's kind.
    QString segmentStyleSheet()
    {
        const QString line = TokavaneTheme::line().name();
        const QString surface = TokavaneTheme::surface().name();
        const QString accent = TokavaneTheme::accent().name();
        const QString cream = TokavaneTheme::cream().name();
        const QString ink = TokavaneTheme::ink().name();
        // Segments drop their left border so that neighbours share one line; the first and the
        // only segment put it back. The selectors in brackets match the dynamic property set in
        // the constructor, so its values and these strings must agree.
        return QStringLiteral("QToolButton { border: 1px solid %1; border-left: none; background: %2; color: %5;"
                              " padding: 3px 10px; font-size: 12px; }"
                              "QToolButton[segmentPosition=\"first\"] { border-left: 1px solid %1;"
                              " border-top-left-radius: 6px; border-bottom-left-radius: 6px; }"
                              "QToolButton[segmentPosition=\"last\"] { border-top-right-radius: 6px;"
                              " border-bottom-right-radius: 6px; }"
                              "QToolButton[segmentPosition=\"only\"] { border-left: 1px solid %1; border-radius: 6px; }"
                              "QToolButton:checked { background: %3; color: %4; }"
                              "QToolButton:focus { border-color: %3; }")
            .arg(line, surface, accent, cream, ink);
    }

    // The link from a button back to its control: written by the constructor, read by the
    // accessibility factory.
    const char *const segmentProperty = "segmentOf";

    /// The row: a page tab list for tabs, a group of radio buttons for choices.
    class SegmentsAccessible : public QAccessibleWidget
    {
    public:
        explicit SegmentsAccessible(SegmentedControl *control)
            : QAccessibleWidget(control,
                control->kind() == SegmentedControl::Kind::tabs ? QAccessible::PageTabList : QAccessible::Grouping)
        {
        }
    };

    /// One segment: a page tab or a radio button, checked (and, as a tab, selected) while it is the current one,
    /// chosen by its press action.
    class SegmentAccessible : public QAccessibleWidget
    {
    public:
        SegmentAccessible(QAbstractButton *button, SegmentedControl::Kind kind)
            : QAccessibleWidget(
                button, kind == SegmentedControl::Kind::tabs ? QAccessible::PageTab : QAccessible::RadioButton)
            , m_kind(kind)
        {
        }

        // Read from the button at each call, so there is no second copy of the selection to keep
        // in step.
        QAccessible::State state() const override
        {
            QAccessible::State s = QAccessibleWidget::state();
            s.checkable = true;
            s.checked = button()->isChecked();
            if (m_kind == SegmentedControl::Kind::tabs) {
                s.selectable = true;
                s.selected = button()->isChecked();
            }
            return s;
        }
        QString text(QAccessible::Text t) const override
        {
            if (t == QAccessible::Name && button()->accessibleName().isEmpty())
                return button()->text();
            return QAccessibleWidget::text(t);
        }
        QStringList actionNames() const override
        {
            // The press action comes first, ahead of those the plain widget offers, and doAction
            // must handle the same name.
            return QStringList{ pressAction() } + QAccessibleWidget::actionNames();
        }
        void doAction(const QString &action) override
        {
            // click() takes the same path as the mouse, so the group unchecks the previous segment
            // and the control emits its signal; a disabled button ignores it.
            if (action == pressAction())
                button()->click();
            else
                QAccessibleWidget::doAction(action);
        }

    private:
        QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
        SegmentedControl::Kind m_kind;
    };

    // Qt asks with a class name and an object; a null answer leaves the object to other factories
    // or to the interface of a base class.
    QAccessibleInterface *segmentsAccessibleFactory(const QString &className, QObject *object)
    {
        if (!object || !object->isWidgetType())
            return nullptr;
        // Must equal the meta-object's class name, namespace included. After a rename without a
        // change here the control would no longer get its tab list or grouping role.
        if (className == QLatin1String("tokavane::SegmentedControl"))
            return new SegmentsAccessible(static_cast<SegmentedControl *>(object));
        if (className == QLatin1String("QToolButton")) {
            // A tool button without the property yields a null object, the cast fails, and the
            // button keeps its standard interface.
            if (auto *control = qobject_cast<SegmentedControl *>(object->property(segmentProperty).value<QObject *>()))
                return new SegmentAccessible(static_cast<QAbstractButton *>(object), control->kind());
        }
        return nullptr;
    }

} // namespace

SegmentedControl::SegmentedControl(
    const QString &objectName, const QStringList &titles, int currentIndex, QWidget *parent, Kind kind)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
    , m_kind(kind)
{
    // The initialiser runs once per process, with the first control built and before its buttons
    // exist, so the factory is in place by the time an interface is asked for.
    static const bool installed = [] {
        QAccessible::installFactory(segmentsAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(objectName);
    setStyleSheet(segmentStyleSheet());
    // Checking one button unchecks the previous one, so no code here has to clear the old
    // selection.
    m_group->setExclusive(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < titles.size(); ++i) {
        auto *button = new QToolButton(this);
        // Before anything could ask for the button's accessible interface, which is made once and kept.
        button->setProperty(segmentProperty, QVariant::fromValue<QObject *>(this));
        button->setObjectName(objectName + QLatin1Char('_') + titles[i]);
        button->setText(titles[i]);
        button->setAccessibleName(titles[i]);
        button->setCheckable(true);
        // Focus by Tab and by click, since the arrow keys reach the event filter only from a
        // focused segment.
        button->setFocusPolicy(Qt::StrongFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The single title is tested first, because index 0 would otherwise make it "first" and
        // leave its right corners square. Three titles give first, middle, last; "middle" has no
        // style rule of its own and keeps the base look.
        const char *position = titles.size() == 1 ? "only"
            : i == 0                              ? "first"
            : i == titles.size() - 1              ? "last"
                                                  : "middle";
        button->setProperty("segmentPosition", QString::fromLatin1(position));
        // The filter sees a key before the button does, which lets the control replace the
        // button's own arrow key handling.
        button->installEventFilter(this);
        // The id is the index: currentIndex(), segment() and the neighbour arithmetic in
        // eventFilter() all depend on it.
        m_group->addButton(button, i);
        layout->addWidget(button);
    }
    // Done before the connection below, so the initial selection emits nothing. An index without a
    // button leaves every segment unchecked.
    if (QAbstractButton *current = m_group->button(currentIndex))
        current->setChecked(true);
    // One switch toggles two buttons. Going from 0 to 2 reports 0 as unchecked and 2 as checked,
    // and only the latter is passed on, so listeners hear a single change.
    connect(m_group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            Q_EMIT currentIndexChanged(id);
    });
}

int SegmentedControl::currentIndex() const
{
    // Gives -1 while no segment is checked.
    return m_group->checkedId();
}

void SegmentedControl::setCurrentIndex(int index)
{
    // An index out of range is ignored, and one that is already current toggles nothing and so
    // emits nothing.
    if (QAbstractButton *button = m_group->button(index))
        button->setChecked(true);
}

QAbstractButton *SegmentedControl::segment(int index) const
{
    return m_group->button(index);
}

int SegmentedControl::count() const
{
    return int(m_group->buttons().size());
}

bool SegmentedControl::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
            // The filter is installed on the segments alone, so the watched object is one of the
            // group's buttons. The step counts from the segment with the focus, which need not be
            // the checked one.
            const int from = m_group->id(static_cast<QAbstractButton *>(watched));
            const int to = from + (key == Qt::Key_Left ? -1 : 1);
            // The row does not wrap: Left on segment 0 looks up -1, finds no button and changes
            // nothing.
            if (QAbstractButton *next = m_group->button(to)) {
                // currentIndexChanged is emitted inside this call, before the focus moves to the
                // new segment.
                next->setChecked(true);
                next->setFocus(Qt::TabFocusReason);
            }
            // Swallowed at the ends of the row too, so the button never acts on these keys itself.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tokavane
