// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TokavaneTheme.h"

namespace tokavane::TokavaneTheme
{

namespace
{
    // Keeps two colour sets and one switch, currentLook, that says which is in use. The colour
    // functions read the switch through colours() on each call, and palette() builds on them.
    // setLook only stores the choice and repaints nothing: colours and palettes fetched earlier
    // keep the old look until they are fetched and applied again. The switch is a plain variable
    // without a lock, so it must not be set on one thread while another reads colours.
    QColor rgb(double r, double g, double b)
    {
        return QColor::fromRgbF(float(r), float(g), float(b), 1.0f);
    }

    // Both tables below fill these fields by position. All eleven are QColor, so a field added or
    // moved here without the same change in both tables shifts the colours without a compile
    // error.
    struct Colours {
        QColor canvas, surface, surfaceStrong, ink, muted, line, accent, cream, claude, success, warning;
    };

    const Colours &warmColours()
    {
        // Built on the first call and kept until the program ends, so the returned reference stays
        // valid.
        static const Colours c{ rgb(0.953, 0.922, 0.867), rgb(0.984, 0.969, 0.941), rgb(0.910, 0.851, 0.784),
            rgb(0.173, 0.125, 0.098), rgb(0.463, 0.408, 0.365), rgb(0.847, 0.780, 0.702), rgb(0.482, 0.310, 0.208),
            rgb(0.973, 0.937, 0.886), rgb(0.725, 0.427, 0.208), rgb(0.380, 0.447, 0.286), rgb(0.659, 0.471, 0.196) };
        return c;
    }

    /// The same paper turned over: a dark roasted brown ground, cream ink, and the browns lifted so that they still
    /// read on it. `cream`, the colour drawn on the accent, becomes the dark of the ground.
    const Colours &warmDarkColours()
    {
        // The ink here is the canvas of the light set, 0.953, 0.922, 0.867.
        static const Colours c{ rgb(0.118, 0.094, 0.078), rgb(0.161, 0.129, 0.110), rgb(0.227, 0.180, 0.149),
            rgb(0.953, 0.922, 0.867), rgb(0.725, 0.663, 0.600), rgb(0.294, 0.239, 0.200), rgb(0.796, 0.659, 0.541),
            rgb(0.141, 0.106, 0.086), rgb(0.910, 0.565, 0.310), rgb(0.651, 0.722, 0.518), rgb(0.886, 0.706, 0.373) };
        return c;
    }

    Look currentLook = Look::warm;

    const Colours &colours()
    {
        // Any look other than warmDark gets the light set, so a third look needs a branch here.
        return currentLook == Look::warmDark ? warmDarkColours() : warmColours();
    }
} // namespace

Look look()
{
    return currentLook;
}

void setLook(Look look)
{
    currentLook = look;
}

QColor canvas()
{
    return colours().canvas;
}
QColor surface()
{
    return colours().surface;
}
QColor surfaceStrong()
{
    return colours().surfaceStrong;
}
QColor ink()
{
    return colours().ink;
}
QColor muted()
{
    return colours().muted;
}
QColor line()
{
    return colours().line;
}
QColor accent()
{
    return colours().accent;
}
QColor cream()
{
    return colours().cream;
}
QColor claude()
{
    return colours().claude;
}
// Codex has no field of its own: changing the accent in a table changes this service's colour as
// well.
QColor codex()
{
    return accent();
}
QColor success()
{
    return colours().success;
}
QColor warning()
{
    return colours().warning;
}

QPalette palette()
{
    QPalette p;
    // Active and inactive windows get the same colours, so a window does not change its look when
    // it loses the focus.
    for (auto group : { QPalette::Active, QPalette::Inactive }) {
        p.setColor(group, QPalette::Window, canvas());
        p.setColor(group, QPalette::WindowText, ink());
        p.setColor(group, QPalette::Base, surface());
        p.setColor(group, QPalette::AlternateBase, cream());
        p.setColor(group, QPalette::Text, ink());
        p.setColor(group, QPalette::Button, surface());
        p.setColor(group, QPalette::ButtonText, ink());
        // Accent and cream belong together, as ground and text of a selection; changing one means
        // checking that the other still reads on it.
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
    // The loop above leaves out the disabled group. It keeps the same grounds, and only its text
    // turns to the muted colour, which is what sets a disabled control apart.
    p.setColor(QPalette::Disabled, QPalette::Window, canvas());
    p.setColor(QPalette::Disabled, QPalette::Base, surface());
    p.setColor(QPalette::Disabled, QPalette::Button, surface());
    for (auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        p.setColor(QPalette::Disabled, role, muted());
    return p;
}

} // namespace tokavane::TokavaneTheme
