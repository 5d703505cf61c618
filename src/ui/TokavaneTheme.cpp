// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TokavaneTheme.h"

namespace tokavane::TokavaneTheme
{

namespace
{
    // Holds the application's fixed colours and assembles them into a Qt palette. Each colour
    // function builds its value on first use and returns a copy afterwards; palette() draws on
    // those functions, so changing a colour there also changes the widgets styled through it.
    QColor rgb(double r, double g, double b)
    {
        return QColor::fromRgbF(float(r), float(g), float(b), 1.0f);
    }
} // namespace

QColor canvas()
{
    // A function-local static is created on the first call, so the colours do not depend on the
    // order in which globals are initialised.
    static const QColor c = rgb(0.953, 0.922, 0.867);
    return c;
}
QColor surface()
{
    static const QColor c = rgb(0.984, 0.969, 0.941);
    return c;
}
QColor surfaceStrong()
{
    static const QColor c = rgb(0.910, 0.851, 0.784);
    return c;
}
QColor ink()
{
    static const QColor c = rgb(0.173, 0.125, 0.098);
    return c;
}
QColor muted()
{
    static const QColor c = rgb(0.463, 0.408, 0.365);
    return c;
}
QColor line()
{
    static const QColor c = rgb(0.847, 0.780, 0.702);
    return c;
}
QColor accent()
{
    static const QColor c = rgb(0.482, 0.310, 0.208);
    return c;
}
QColor cream()
{
    static const QColor c = rgb(0.973, 0.937, 0.886);
    return c;
}
QColor claude()
{
    static const QColor c = rgb(0.725, 0.427, 0.208);
    return c;
}
QColor codex()
{
    // Takes its value from accent(), so a change to the accent carries over to this colour.
    static const QColor c = accent();
    return c;
}
QColor success()
{
    static const QColor c = rgb(0.380, 0.447, 0.286);
    return c;
}
QColor warning()
{
    static const QColor c = rgb(0.659, 0.471, 0.196);
    return c;
}

QPalette palette()
{
    QPalette p;
    // Both groups get identical colours, so widgets do not change their look when the window loses
    // focus.
    for (auto group : { QPalette::Active, QPalette::Inactive }) {
        p.setColor(group, QPalette::Window, canvas());
        p.setColor(group, QPalette::WindowText, ink());
        p.setColor(group, QPalette::Base, surface());
        p.setColor(group, QPalette::AlternateBase, cream());
        p.setColor(group, QPalette::Text, ink());
        p.setColor(group, QPalette::Button, surface());
        p.setColor(group, QPalette::ButtonText, ink());
        p.setColor(group, QPalette::Highlight, accent());
        p.setColor(group, QPalette::HighlightedText, cream());
        p.setColor(group, QPalette::ToolTipBase, surface());
        p.setColor(group, QPalette::ToolTipText, ink());
        p.setColor(group, QPalette::PlaceholderText, muted());
        p.setColor(group, QPalette::Link, accent());
        p.setColor(group, QPalette::Light, cream());
        p.setColor(group, QPalette::Midlight, surface());
        p.setColor(group, QPalette::Mid, line());
        p.setColor(group, QPalette::Dark, muted());
        p.setColor(group, QPalette::Shadow, ink());
        p.setColor(group, QPalette::BrightText, cream());
    }
    // The disabled group gets just these backgrounds and the muted text roles below; its other
    // roles keep what the default-constructed palette gave them.
    p.setColor(QPalette::Disabled, QPalette::Window, canvas());
    p.setColor(QPalette::Disabled, QPalette::Base, surface());
    p.setColor(QPalette::Disabled, QPalette::Button, surface());
    // Muted text on unchanged backgrounds is what sets disabled widgets apart from enabled ones.
    for (auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        p.setColor(QPalette::Disabled, role, muted());
    return p;
}

} // namespace tokavane::TokavaneTheme
