#pragma once

#include <functional>
#include <vector>

class QWidget;

// The side tools' appearance: the main form's style book and light or dark
// theme, applied at creation and again on every settings or theme change
// for as long as this object lives (a member of the window).
class TToolAppearance final
{
public:
    // AAfter runs after each application (colours of the tool's own).
    explicit TToolAppearance(QWidget* AWindow, std::function<void(bool ADark)> AAfter = {});
    ~TToolAppearance();
    TToolAppearance(const TToolAppearance&) = delete;
    TToolAppearance& operator=(const TToolAppearance&) = delete;

    void Apply();

private:
    QWidget* FWindow;
    std::function<void(bool)> FAfter;
    std::vector<int> FSubscriptions;
};
