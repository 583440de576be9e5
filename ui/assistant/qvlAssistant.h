#pragma once

#include "qvlAssistant.Choice.h"

#include <QDialog>

#include <array>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;
class TLinkLabel;
class TOptionTile;

// The automatic selection rules the assistant's keep choices stand for.
inline constexpr std::uint8_t AssistantRuleNewest = 8;
inline constexpr std::uint8_t AssistantRuleOldest = 9;
inline constexpr std::uint8_t AssistantRuleOriginals = 17;

// The assistant of a first clean-up: which copy of each group to keep, what
// to do with the others, then "Get Started" with that action's options.
class TfmAssistant final : public QDialog
{
    Q_OBJECT

public:
    explicit TfmAssistant(QWidget* AParent = nullptr);

    // The choices made so far, with the options of the chosen action.
    TAssistantChoice Choice() const;
    int ActiveStep() const { return FStep; }

    void done(int AResult) override;

    QLabel* txtAssistant = nullptr;
    QLabel* lbStep = nullptr;
    QLabel* lbStepCaption = nullptr;
    std::array<TOptionTile*, 3> KeepTiles{};     // imgNewest, imgOldest, imgOriginals
    std::array<TOptionTile*, 3> MethodTiles{};   // imgRemove, imgMove, imgRename
    QWidget* ltGetStarted = nullptr;
    QLabel* txtStep3Description = nullptr;
    QWidget* ltRemoveOptions = nullptr;
    QRadioButton* rbMoveToRecycleBin = nullptr;
    QRadioButton* rbDeletePermanently = nullptr;
    QWidget* ltMoveOptions = nullptr;
    QLineEdit* edFolder = nullptr;
    QPushButton* sbSelect = nullptr;
    QCheckBox* chkKFS = nullptr;
    QWidget* ltRenameOptions = nullptr;
    QLineEdit* edPrefix = nullptr;
    QRadioButton* rbPrefix = nullptr;
    QRadioButton* rbPostfix = nullptr;
    QCheckBox* chkRenameAsOriginal = nullptr;
    QLabel* lExample = nullptr;
    QPushButton* imgGetStarted = nullptr;
    TLinkLabel* lbBack = nullptr;
    TLinkLabel* lbStartOver = nullptr;
    TLinkLabel* btnClose = nullptr;

private:
    QWidget* BuildOptions(QWidget* AParent);
    void ShowStep1();
    void SelectMethodClick(std::uint8_t ARule);
    void ResolveMethodClick(TResolveMethod AMethod);
    void ShowTiles(const QList<TOptionTile*>& ATiles);
    void SetStep(int AStep);
    void UpdateExample();
    void UpdateDescription();
    void sbSelectClick();
    void imgBackClick();

    std::uint8_t FSelectMethod = AssistantRuleNewest;
    TResolveMethod FResolveMethod = rmDeleteDuplicates;
    int FStep = 1;
};

// The proposed target of the moved duplicates: the FolderToMoveDups setting,
// or the Documents folder with "QVL" and today's date ("…/Documents/QVL20240131").
QString AssistantDefaultMoveFolder();

// Shows the assistant with the main window dimmed: the user's choices, or
// nothing when it was closed without "Get Started".
std::optional<TAssistantChoice> RunAssistant();
