/*
 * Removes the menu arrow from tool buttons through a proxy style that they share. The proxy
 * changes just two answers, the indicator's width and the down arrow's drawing, and passes the
 * rest to its base style.
 */
#include "views/base/MenuButtons.h"

#include "views/base/AppStyle.h"

#include <QApplication>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QToolButton>

namespace
{
class WithoutMenuIndicator final : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_MenuButtonIndicator)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    void drawPrimitive(
        PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override
    {
        if (element == PE_IndicatorArrowDown)
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};
} // namespace

void MenuButtons::hideIndicator(QToolButton* button)
{
    // Draws as the application's style; made once, when the first button needs it.
    static QPointer<WithoutMenuIndicator> style;
    if (!style) {
        // A proxy style takes ownership of its base, so it gets a new instance instead of the
        // application's own style object.
        QStyle* base = qobject_cast<AppStyle*>(QApplication::style()) ? static_cast<QStyle*>(new AppStyle)
                                                                      : QStyleFactory::create(QApplication::style()->name());
        style = new WithoutMenuIndicator(base);
        // A widget does not own the style set on it, so the application is made its owner.
        style->setParent(qApp);
    }
    button->setStyle(style);
}
