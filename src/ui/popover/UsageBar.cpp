// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/UsageBar.h"

#include "ui/TokavaneTheme.h"

#include <QAccessibleWidget>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tokavane
{

namespace
{

    /// A progress bar for assistive technologies whose value text is the card's percent text.
    class UsageBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface
    {
    public:
        explicit UsageBarAccessible(UsageBar *bar)
            : QAccessibleWidget(bar, QAccessible::ProgressBar)
        {
        }

        // Qt asks for the value interface through this call, so without the branch the four value
        // methods would not be reached. The cast is needed because the class has two bases and the
        // second one lies at a different address from the object's start.
        void *interface_cast(QAccessible::InterfaceType type) override
        {
            if (type == QAccessible::ValueInterface)
                return static_cast<QAccessibleValueInterface *>(this);
            return QAccessibleWidget::interface_cast(type);
        }

        QString text(QAccessible::Text t) const override
        {
            if (t == QAccessible::Value)
                return bar()->valueText();
            return QAccessibleWidget::text(t);
        }

        // The rounded, clamped bar position: at 130% used this is 100, while text() still gives
        // the card's own wording.
        QVariant currentValue() const override { return bar()->value(); }
        // The bar only displays usage, so a value set from outside is ignored.
        void setCurrentValue(const QVariant &) override { }
        QVariant maximumValue() const override { return bar()->maximum(); }
        QVariant minimumValue() const override { return bar()->minimum(); }
        QVariant minimumStepSize() const override { return 0; }

    private:
        UsageBar *bar() const { return static_cast<UsageBar *>(widget()); }
    };

    QAccessibleInterface *usageBarAccessibleFactory(const QString &className, QObject *object)
    {
        // The name is the meta-object's, namespace included. Null for other objects lets Qt go on
        // to its other factories.
        if (className == QLatin1String("tokavane::UsageBar") && object && object->isWidgetType())
            return new UsageBarAccessible(static_cast<UsageBar *>(object));
        return nullptr;
    }

} // namespace

UsageBar::UsageBar(double usedPercent, const QColor &tint, const QString &valueText, QWidget *parent)
    : QProgressBar(parent)
    , m_tint(tint)
    , m_valueText(valueText)
{
    // A function-local static is initialised once, so the first bar registers the factory and
    // later bars do not add it again.
    static const bool installed = [] {
        QAccessible::installFactory(usageBarAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // NaN and infinity count as 0. A usedPercent of 42.4 gives the fraction 0.424 and the bar
    // position 42; 130.2 gives 1 and 100.
    const double fraction = std::isfinite(usedPercent) ? std::clamp(usedPercent / 100.0, 0.0, 1.0) : 0.0;
    setProperty("fraction", fraction);
    setProperty("tint", tint);
    setRange(0, 100);
    setValue(int(std::lround(fraction * 100)));
    setTextVisible(false);
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void UsageBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    const qreal radius = box.height() / 2;
    QColor track = TokavaneTheme::line();
    track.setAlphaF(0.55f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(track);
    painter.drawRoundedRect(box, radius, radius);
    // Painting uses the exact fraction, not value(), which is rounded to whole percents.
    const double fraction = property("fraction").toDouble();
    if (fraction > 0) {
        QRectF filled = box;
        // Never narrower than the bar is high, so the round ends keep their shape: 0.5% of 200 px
        // would be 1 px and is drawn 6 px wide. A fraction of 0 draws no fill.
        filled.setWidth(std::max(box.height(), box.width() * fraction));
        painter.setBrush(m_tint);
        painter.drawRoundedRect(filled, radius, radius);
    }
}

} // namespace tokavane
