#pragma once

#include <QColor>
#include <QProxyStyle>

// The program's style: Qt's Fusion, with the outline of every field, box and button drawn in
// a colour that stands out at 3:1 and more from the control's own face and from what it
// stands on, in every look, and a button's label readable on its face as painted. Fusion
// takes its outlines from a shade of the window's colour, which in a dark look, and on a
// card of the list's colour, all but vanishes.
class AppStyle final : public QProxyStyle
{
    Q_OBJECT
public:
    AppStyle();

    // Makes it the application's style. Right after the application object.
    static void install();

    // What an outline keeps against the face and the ground, with room for the edges that
    // smoothing softens.
    static constexpr double outlineContrast = 3.5;
    // The outline of a control whose face is `face`, standing on `ground`: a shade of the
    // face towards black or white.
    static QColor outline(const QColor& face, const QColor& ground);

    void drawPrimitive(
        PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget = nullptr) const override;
    void drawControl(
        ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
        const QWidget* widget = nullptr) const override;

private:
    // The colour of a button's face as the base style paints it.
    QColor buttonFace(const QStyleOption* option) const;
};
