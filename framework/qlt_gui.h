#pragma once

#include "qlt_base_processor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace QLT
{
/** The look of the editor and of everything it opens (menus, the preset list, message boxes, the
    save dialog): the panel's charcoal, cream and amber, in the panel's font. */
class PanelLook : public juce::LookAndFeel_V4
{
public:
    static const juce::Colour charcoal, raised, edge, cream, amber;

    PanelLook();

    /** The panel's font, which every default sans-serif text of the editor and its pop-ups uses. */
    void setTypeface (juce::Typeface::Ptr newTypeface);

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;

private:
    juce::Typeface::Ptr typeface;
};

/** A rotary control drawn as one frame of a vertical filmstrip, chosen by its value. Its owner places it. */
class Knob : public juce::Slider
{
public:
    Knob (const juce::Image& filmstrip, int numFrames);

    /** Sets how far a drag over the whole range goes, shortened for a knob of few steps. */
    void setDragSensitivity (int pixelsForFullRange);

    void paint (juce::Graphics&) override;

    juce::Image image;
    int numFrames;
    int frameWidth;
    int frameHeight;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

/** A two-state switch drawn from a filmstrip: on above, off below. Its owner places it. */
class Toggle : public juce::ToggleButton
{
public:
    Toggle() = default;

    void setImage (const juce::Image& newImage, int numFrames);
    void paint (juce::Graphics&) override;

    juce::Image image;
    int frameWidth = 0;
    int frameHeight = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Toggle)
};

/** A push button drawn from a filmstrip: frame 0 up, frame 1 held down. */
class ImageButton : public juce::Button
{
public:
    ImageButton();

    void setImage (const juce::Image& newImage, int newNumFrames);
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Image image;
    int numFrames = 1;
    int frameWidth = 0;
    int frameHeight = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageButton)
};

/** An invisible click area over part of a picture. */
class TransparentButton : public juce::Button
{
public:
    TransparentButton()
        : juce::Button ("TransparentButton")
    {
    }

    void paintButton (juce::Graphics&, bool, bool) override {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransparentButton)
};

/** What a product hands its editor frame: its pictures, its font and its manual. */
struct EditorAssets
{
    juce::Image panel; // at twice the editor's size, footer excluded
    juce::Image about; // the About overlay's picture, the panel's size
    // The footer's buttons: two-frame filmstrips, up above held down.
    juce::Image banner;
    juce::Image settings;
    juce::Typeface::Ptr typeface;
    juce::String manualFileName;
    /** Where an installed application's manual lies, relative to the installation's prefix. */
    juce::String manualFolder;
};

/** The About overlay: shown by bringing it to the front, hidden by any click on it. Its owner
    places it and its version line. */
class About : public juce::Component
{
public:
    About (const juce::Image& picture, juce::Typeface::Ptr typeface);

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseUp (const juce::MouseEvent&) override;

    juce::Label versionLabel;
    juce::ImageComponent aboutImage { "AboutBackground" };
    juce::String versionText;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (About)
};

class BaseEditor;

/** The editor's settings menu: knob and size preferences saved per user, and the commands for
    updates, the manual, the About overlay, the information report and the preset listing.
*/
class Menu
{
public:
    enum MenuChoice
    {
        linear = 1,
        circular,
        normal,
        medium,
        low,
        sizeXS,
        sizeS,
        sizeM,
        sizeL,
        sizeXL,
        sizeXXL
    };

    enum Command
    {
        checkForUpdates = 12,
        openManual,
        showAbout,
        showInformation,
        savePresetListing
    };

    explicit Menu (BaseEditor& owner);
    ~Menu();

    void show();
    juce::PopupMenu build() const;
    void handleChoice (int id);

    void setKnobMode (MenuChoice choice);
    void setKnobSensitivity (MenuChoice choice);
    /** Keeps the size chosen; applies the largest size up to it that fits the display. */
    void setUiSize (MenuChoice choice);
    bool fitsTheDisplay (MenuChoice size) const;
    static juce::File settingsFolder();
    juce::var readStoredSettings() const;
    /** What a settings file holds, an object of words; nothing for a file that is no settings file. */
    static juce::var readSettingsFile (const juce::File& file);
    void loadSettings();
    void saveSettings();
    void savePreset();
    void presetFileChosen (const juce::File& file) const;
    void writePresetListing (const juce::File& file) const;

    static juce::String informationReport (BaseProcessor& processor);
    juce::File bundledManual() const;
    juce::File localManual() const;
    juce::URL manualAddress() const;
    static juce::URL updatePage();

    BaseEditor& editor;
    MenuChoice knobMode {};
    MenuChoice knobSensitivity {};
    MenuChoice uiSize {};
    std::unique_ptr<juce::DynamicObject> settings;
    juce::var known; // the words last read from or written to the file
    juce::String settingsPath;

    /** The usable area of the display the editor is on, in the pixels its size counts; empty
        where there is no display. Tests give it the display they need. */
    std::function<juce::Rectangle<int>()> displayArea = [this] { return editorDisplayArea(); };

    // What the menu hands to the system; tests replace them so that nothing is launched.
    std::function<void (const juce::URL&)> launchUrl = [] (const juce::URL& url) { url.launchInDefaultBrowser(); };
    std::function<void (const juce::File&)> launchFile = [this] (const juce::File& file) { openDocument (file); };
    std::function<void (const juce::String& title, const juce::String& text, juce::Component* owner)> showReport =
        [] (const juce::String& title, const juce::String& text, juce::Component* owner)
    { juce::NativeMessageBox::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, title, text, owner, nullptr); };
    std::function<void (const juce::String& title, const juce::String& text, juce::Component* owner)> showWarning =
        [] (const juce::String& title, const juce::String& text, juce::Component* owner)
    { juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, text, "OK", owner); };

    juce::File applicationsFolder = juce::File::getSpecialLocation (juce::File::globalApplicationsDirectory);
    // The plug-in's own binary (inside its bundle) or the application's executable.
    juce::File moduleFile = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    std::unique_ptr<juce::FileChooser> fileChooser;

    /** Opens a document in the desktop's application for it, passing its path as it is. */
    void openDocument (const juce::File& file);

private:
    juce::Rectangle<int> editorDisplayArea() const;

    // The last program that opened a document; starting the next one reaps it once it has finished.
    std::unique_ptr<juce::ChildProcess> opener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Menu)
};

/** A drop-down list of the factory programs. Once one has been chosen, here or by the host, it
    shows its name, with a trailing " *" while the settings differ from that program.
*/
class PresetManager : public juce::Component,
                      private juce::AudioProcessorParameter::Listener,
                      private juce::AsyncUpdater
{
public:
    explicit PresetManager (BaseProcessor& processor);
    ~PresetManager() override;

    void resized() override;

    BaseProcessor& processor;

private:
    void forEachParameter (const std::function<void (juce::RangedAudioParameter&)>& function);
    bool matchesPickedProgram();
    void parameterValueChanged (int, float) override;
    void parameterGestureChanged (int, bool) override {}
    void handleAsyncUpdate() override;

    int pickedProgram = -1;
    int programsSeen = 0;

public:
    juce::ComboBox presetBox;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};

/** The editor frame every product shares: the panel picture, the footer's buttons, the preset
    bar, the settings menu, the About overlay and the binding of the product's controls to its
    parameters. The product places them all and fixes the editor's size.
*/
class BaseEditor : public juce::AudioProcessorEditor
{
public:
    BaseEditor (BaseProcessor& processor, const EditorAssets& assets);
    ~BaseEditor() override;

    /** Shows the knob and binds it to the parameter with this index. */
    void addKnob (std::unique_ptr<Knob> knob, int parameterIndex);
    /** Shows the switch and binds it to the parameter with this index. */
    void addToggle (std::unique_ptr<Toggle> toggle, int parameterIndex);

    void paint (juce::Graphics&) override;
    void mouseUp (const juce::MouseEvent&) override;
    int getControlParameterIndex (juce::Component&) override;

    /** Scales the editor by the "GUI Size" choice. In a plug-in host the editor scales itself and its
        wrapper passes the new size on to the host; the application scales the whole desktop. */
    void setUiScale (float scale);
    /** The host's own scale, applied on top of the "GUI Size" choice. */
    void setScaleFactor (float hostScale) override;
    /** The editor's whole size at a "GUI Size" scale, with the host's own scale. */
    juce::Rectangle<int> sizeAtUiScale (float scale) const;

    BaseProcessor& baseProcessor;
    const EditorAssets assets;
    Menu menu { *this };
    juce::ImageComponent background { {} };
    ImageButton settingsButton;
    TransparentButton aboutButton;
    ImageButton bannerButton;
    // Pop-ups open as windows of their own, so the look is also the default while an editor is open.
    juce::SharedResourcePointer<PanelLook> look;
    PresetManager presetManager { baseProcessor };
    About about;
    juce::OwnedArray<Knob> knobs;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachments;
    juce::OwnedArray<Toggle> toggles;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::ButtonAttachment> buttonAttachments;

protected:
    /** Gives the editor a size that a host asking for another one gets back. */
    void setFixedSize (int width, int height);

    /** For resized(): false, with the fixed size restored, when something else was asked for. */
    bool keepFixedSize();

private:
    int fixedWidth = 0;
    int fixedHeight = 0;
    float uiScale = 1.0f, hostScale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BaseEditor)
};
} // namespace QLT
