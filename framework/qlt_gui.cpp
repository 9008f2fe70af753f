#include "qlt_gui.h"

#include "qlt_files.h"

#include <cmath>
#include <filesystem>

namespace QLT
{
//==============================================================================
const juce::Colour PanelLook::charcoal (0xff1b1c1e), PanelLook::raised (0xff2a2c30), PanelLook::edge (0xff3a3d42),
    PanelLook::cream (0xffe9e4d6), PanelLook::amber (0xffd8a24a);

PanelLook::PanelLook()
    : juce::LookAndFeel_V4 ({ charcoal, raised, charcoal, edge, cream, amber, charcoal, amber, cream })
{
    setColour (juce::PopupMenu::highlightedBackgroundColourId, amber);
    setColour (juce::PopupMenu::highlightedTextColourId, charcoal);
    setColour (juce::ComboBox::arrowColourId, amber);
    setColour (juce::ComboBox::backgroundColourId, charcoal);
    setColour (juce::ComboBox::outlineColourId, edge);
    setColour (juce::TextButton::buttonColourId, raised);
    setColour (juce::TextButton::buttonOnColourId, amber);
    setColour (juce::TextButton::textColourOnId, charcoal);
    setColour (juce::TextEditor::highlightColourId, amber.withAlpha (0.4f));
    setColour (juce::TextEditor::focusedOutlineColourId, amber);
    setColour (juce::ListBox::backgroundColourId, charcoal);
    setColour (juce::DirectoryContentsDisplayComponent::highlightColourId, amber);
    setColour (juce::DirectoryContentsDisplayComponent::textColourId, cream);
    setColour (juce::DirectoryContentsDisplayComponent::highlightedTextColourId, charcoal);
    setColour (juce::FileChooserDialogBox::titleTextColourId, cream);
    setColour (juce::AlertWindow::backgroundColourId, charcoal);
    setColour (juce::AlertWindow::textColourId, cream);
    setColour (juce::AlertWindow::outlineColourId, amber);
    setColour (juce::Label::textColourId, cream);
}

void PanelLook::setTypeface (juce::Typeface::Ptr newTypeface)
{
    typeface = std::move (newTypeface);
}

juce::Typeface::Ptr PanelLook::getTypefaceForFont (const juce::Font& font)
{
    return typeface != nullptr && font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName()
               ? typeface
               : juce::LookAndFeel_V4::getTypefaceForFont (font);
}

juce::Font PanelLook::getPopupMenuFont()
{
    return juce::Font (16.0f);
}
juce::Font PanelLook::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (15.0f);
}
juce::Font PanelLook::getAlertWindowTitleFont()
{
    return juce::Font (18.0f, juce::Font::bold);
}
juce::Font PanelLook::getAlertWindowMessageFont()
{
    return juce::Font (15.0f);
}
// JUCE's own draws the icon as a large watermark from the box's corner, over the title and cut by
// the edge; here it is a small sign in the column the alert window leaves beside its text.
void PanelLook::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                              juce::TextLayout& textLayout)
{
    constexpr auto cornerSize = 4.0f, textTop = 30.0f, iconColumn = 80.0f, iconSize = 40.0f;
    const auto bounds = alert.getLocalBounds().reduced (1).toFloat();

    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds, cornerSize);
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    const auto type = alert.getAlertType();
    const auto hasIcon = type != juce::MessageBoxIconType::NoIcon;

    if (hasIcon)
    {
        const juce::Rectangle<float> area ((iconColumn - iconSize) / 2.0f, textTop - 2.0f, iconSize, iconSize);
        const auto warning = type == juce::MessageBoxIconType::WarningIcon;
        juce::Path icon;

        if (warning)
            icon.addTriangle (area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(),
                              area.getBottom());
        else
            icon.addEllipse (area);

        icon = icon.createPathWithRoundedCorners (3.0f);
        juce::GlyphArrangement mark;
        mark.addFittedText (juce::Font (iconSize * 0.6f, juce::Font::bold),
                            warning ? "!" : (type == juce::MessageBoxIconType::InfoIcon ? "i" : "?"), area.getX(),
                            area.getY() + (warning ? iconSize * 0.15f : 0.0f), area.getWidth(), area.getHeight(),
                            juce::Justification::centred, 1);
        mark.createPath (icon);
        icon.setUsingNonZeroWinding (false);
        g.setColour (warning ? amber : cream.withAlpha (0.6f));
        g.fillPath (icon);
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    textLayout.draw (g, { bounds.getX() + (hasIcon ? iconColumn : 0.0f), textTop, bounds.getWidth(),
                          bounds.getHeight() - (float) getAlertWindowButtonHeight() - 20.0f });
}

juce::Font PanelLook::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return juce::Font (juce::jmin (16.0f, (float) buttonHeight * 0.6f));
}

// The footer's box fits its longest text by narrowing the letters rather than cutting it.
void PanelLook::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    juce::LookAndFeel_V4::positionComboBoxText (box, label);
    label.setMinimumHorizontalScale (0.7f);
}

// JUCE draws the tick in the text's colour; here it is amber, like a lit indicator.
void PanelLook::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                                   bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                                   const juce::String& shortcutKeyText, const juce::Drawable* icon,
                                   const juce::Colour* textColour)
{
    juce::LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, false, hasSubMenu, text,
                                             shortcutKeyText, icon, textColour);

    if (isSeparator || ! isTicked || icon != nullptr)
        return;

    auto r = area.reduced (1);
    r.reduce (juce::jmin (5, area.getWidth() / 20), 0);
    const auto iconArea = r.removeFromLeft (juce::roundToInt ((float) r.getHeight() / 1.3f)).toFloat();
    const auto tick = getTickShape (1.0f);
    g.setColour (isHighlighted && isActive ? charcoal : amber);
    g.fillPath (tick, tick.getTransformToScaleToFit (iconArea.reduced (iconArea.getWidth() / 5, 0), true));
}

//==============================================================================
Knob::Knob (const juce::Image& filmstrip, int frames)
    : juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox),
      image (filmstrip),
      numFrames (frames),
      frameWidth (image.getWidth()),
      frameHeight (image.getHeight() / frames)
{
}

// A step of a knob with few steps would take half the drag (some 100 pixels for a two-step knob);
// no step takes more than it takes on a knob of six steps or more, about 40 pixels at Normal.
void Knob::setDragSensitivity (int pixelsForFullRange)
{
    constexpr auto stepsAtFullSensitivity = 5.0;
    const auto interval = getInterval();
    const auto steps = interval > 0.0 ? getRange().getLength() / interval : stepsAtFullSensitivity;
    setMouseDragSensitivity (juce::roundToInt (pixelsForFullRange * std::min (1.0, steps / stepsAtFullSensitivity)));
}

void Knob::paint (juce::Graphics& g)
{
    const auto range = getRange();
    const auto frame =
        (int) ((double) (numFrames - 1) / (range.getEnd() - range.getStart()) * (getValue() - range.getStart()));
    g.drawImage (image, 0, 0, getWidth(), getHeight(), 0, frame * frameHeight, frameWidth, frameHeight);
}

//==============================================================================
void Toggle::setImage (const juce::Image& newImage, int numFrames)
{
    image = newImage;
    frameWidth = image.getWidth();
    frameHeight = image.getHeight() / numFrames;
    repaint();
}

void Toggle::paint (juce::Graphics& g)
{
    g.drawImage (image, 0, 0, getWidth(), getHeight(), 0, getToggleState() ? 0 : frameHeight, frameWidth, frameHeight);
}

//==============================================================================
ImageButton::ImageButton()
    : juce::Button ("ImageButton")
{
}

void ImageButton::setImage (const juce::Image& newImage, int newNumFrames)
{
    image = newImage;
    numFrames = newNumFrames;
    frameWidth = image.getWidth();
    frameHeight = image.getHeight() / numFrames;
    repaint();
}

void ImageButton::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    g.drawImage (image, 0, 0, getWidth(), getHeight(), 0, shouldDrawButtonAsDown ? frameHeight : 0, frameWidth,
                 frameHeight);
}

//==============================================================================
About::About (const juce::Image& picture, juce::Typeface::Ptr typeface)
    : juce::Component ("About"),
      versionText ("VERSION " JucePlugin_VersionString " BUILD " + juce::String (QLT_BUILD_NUMBER))
{
    setOpaque (true);
    aboutImage.setImage (picture);
    aboutImage.addMouseListener (this, false);
    addAndMakeVisible (aboutImage);

    const juce::Font font (typeface);
    const auto width = std::ceil (font.withHeight (16.0f).getStringWidthFloat (versionText));
    versionLabel.setSize ((int) width, (int) font.getHeight());
    versionLabel.setText (versionText, juce::dontSendNotification);
    // Smaller than the measured size, so the line stays whole inside the overlay's top right corner.
    versionLabel.setFont (font.withHeight (12.0f));
    versionLabel.setColour (juce::Label::textColourId, PanelLook::cream.withAlpha (0.8f));
    versionLabel.setInterceptsMouseClicks (false, false); // a click anywhere closes the overlay
    addAndMakeVisible (versionLabel);
}

void About::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void About::resized()
{
    aboutImage.setBounds (getLocalBounds());
}

void About::mouseUp (const juce::MouseEvent&)
{
    toBack();
}

//==============================================================================
namespace
{
    struct Word
    {
        Menu::MenuChoice choice;
        const char* word;
        const char* text;
        float amount; // drag distance in pixels, or scale factor
    };

    constexpr Word knobModes[] { { Menu::linear, "linear", "Linear", 0.0f },
                                 { Menu::circular, "circular", "Circular", 0.0f } };
    constexpr Word sensitivities[] { { Menu::normal, "normal", "Normal", 215.0f },
                                     { Menu::medium, "medium", "Medium", 290.0f },
                                     { Menu::low, "low", "Low", 370.0f } };
    constexpr Word sizes[] { { Menu::sizeXS, "xs", "XS (80%)", 0.8f },  { Menu::sizeS, "s", "S (90%)", 0.9f },
                             { Menu::sizeM, "m", "M (100%)", 1.0f },    { Menu::sizeL, "l", "L (110%)", 1.1f },
                             { Menu::sizeXL, "xl", "XL (150%)", 1.5f }, { Menu::sizeXXL, "xxl", "XXL (200%)", 2.0f } };

    template <size_t N>
    const Word& find (const Word (&words)[N], Menu::MenuChoice choice)
    {
        for (const auto& w : words)
            if (w.choice == choice)
                return w;

        return words[0];
    }

    /** The choice a stored word stands for, or `fallback` for anything else (compared exactly). */
    template <size_t N>
    Menu::MenuChoice fromWord (const Word (&words)[N], const juce::var& settings, const char* key,
                               Menu::MenuChoice fallback)
    {
        const auto word = settings.getProperty (key, {}).toString();

        for (const auto& w : words)
            if (word == w.word)
                return w.choice;

        return fallback;
    }

    template <size_t N>
    juce::PopupMenu subMenu (const Word (&words)[N], Menu::MenuChoice ticked)
    {
        juce::PopupMenu menu;

        for (const auto& w : words)
            menu.addItem (w.choice, w.text, true, w.choice == ticked);

        return menu;
    }

    // The settings are three short words in one flat object: nothing near these limits is a
    // settings file, and JUCE's recursive parser would overflow the stack on deep nesting.
    constexpr juce::int64 maxSettingsBytes = 64 * 1024;
    constexpr int maxSettingsDepth = 16;

    /** The text of a regular file of at most `maxBytes`; empty for anything else, so a device or a
        FIFO in the file's place is never opened.
    */
    juce::String readSmallRegularFile (const juce::File& file, juce::int64 maxBytes)
    {
        // From UTF-8 explicitly: Windows would read a narrow path in its own code page.
        const auto name = file.getFullPathName().toStdString();
        const std::filesystem::path path (std::u8string (name.begin(), name.end()));
        std::error_code error;

        if (! std::filesystem::is_regular_file (path, error)
            || std::filesystem::file_size (path, error) > (std::uintmax_t) maxBytes)
            return {};

        juce::FileInputStream stream (file);
        juce::MemoryBlock bytes;

        if (stream.openedOk())
            stream.readIntoMemoryBlock (bytes, (ssize_t) maxBytes);

        // As JUCE reads text files: UTF-8 with or without a byte-order mark, or UTF-16 with one.
        return juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
    }

    /** True for text JUCE's JSON parser cannot take safely: nested deeper than `limit` (its parser
        recurses), holding a run of digits longer than an int's (it overflows one on an exponent), or
        a minus sign before anything but a number (it reads the next character as a digit, even the
        text's end). */
    bool isUnsafeJson (const juce::String& text, int limit)
    {
        static constexpr int maxDigits = 9;
        auto depth = 0, digits = 0;
        auto inString = false, escaped = false, afterMinus = false;

        for (const auto c : text)
        {
            digits = ! inString && c >= '0' && c <= '9' ? digits + 1 : 0;

            if (afterMinus && ! juce::CharacterFunctions::isWhitespace (c))
            {
                if (c < '0' || c > '9')
                    return true;

                afterMinus = false;
            }

            if (inString)
            {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    inString = false;
            }
            else if (c == '"')
                inString = true;
            else if (c == '-')
                afterMinus = true;
            else if (((c == '{' || c == '[') && ++depth > limit) || digits > maxDigits)
                return true;
            else if (c == '}' || c == ']')
                depth = std::max (depth - 1, 0);
        }

        return afterMinus;
    }
} // namespace

Menu::Menu (BaseEditor& owner)
    : editor (owner),
      settings (std::make_unique<juce::DynamicObject>()),
      settingsPath (settingsFolder().getFullPathName() + "/QueltAudio/settings.json")
{
}

/** $XDG_CONFIG_HOME where it is set to an absolute path (JUCE looks only at user-dirs.dirs), else
    the user application-data folder. */
juce::File Menu::settingsFolder()
{
    const auto* xdg = std::getenv ("XDG_CONFIG_HOME");
    return xdg != nullptr && juce::File::isAbsolutePath (xdg)
               ? juce::File (xdg)
               : juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

Menu::~Menu() = default;

juce::PopupMenu Menu::build() const
{
    juce::PopupMenu menu;
    menu.addSubMenu ("Knob Mode", subMenu (knobModes, knobMode));
    menu.addSubMenu ("Knob Sensitivity", subMenu (sensitivities, knobSensitivity));
    // Sizes that would run off the display are offered only on a larger one.
    juce::PopupMenu sizeMenu;
    for (const auto& w : sizes)
        sizeMenu.addItem (w.choice, w.text, fitsTheDisplay (w.choice), w.choice == uiSize);
    menu.addSubMenu ("GUI Size", sizeMenu);
    menu.addSeparator();
    menu.addItem (checkForUpdates, "Check for Updates...");
    menu.addItem (openManual, "Open Manual...");
    menu.addItem (showAbout, "About...");
    menu.addSeparator();
    menu.addItem (showInformation, "Plugin/DAW Info...");
    menu.addItem (savePresetListing, "Save Preset...");
    return menu;
}

void Menu::show()
{
    // The editor may be closed while the menu is open; the choice then goes nowhere.
    // Shown at the mouse, at the editor's scale.
    build().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&editor).withMousePosition(),
                           [safeEditor = juce::Component::SafePointer<BaseEditor> (&editor)] (int id)
                           {
                               if (safeEditor != nullptr)
                                   safeEditor->menu.handleChoice (id);
                           });
}

void Menu::handleChoice (int id)
{
    if (id >= linear && id <= circular)
        setKnobMode ((MenuChoice) id);
    else if (id >= normal && id <= low)
        setKnobSensitivity ((MenuChoice) id);
    else if (id >= sizeXS && id <= sizeXXL)
        setUiSize ((MenuChoice) id);

    if (id >= linear && id <= sizeXXL)
        saveSettings();

    switch (id)
    {
        case checkForUpdates: launchUrl (updatePage()); break;
        case openManual:
            if (const auto bundled = bundledManual(); bundled.existsAsFile())
                launchFile (bundled);
            else if (const auto manual = localManual(); manual.exists())
                launchFile (manual);
            else
                launchUrl (manualAddress());
            break;
        case showAbout: editor.about.toFront (true); break;
        case showInformation: showReport (JucePlugin_Name, informationReport (editor.baseProcessor), &editor); break;
        case savePresetListing: savePreset(); break;
        default: break;
    }
}

void Menu::setKnobMode (MenuChoice choice)
{
    knobMode = choice;
    const auto style = choice == circular ? juce::Slider::Rotary : juce::Slider::RotaryHorizontalVerticalDrag;

    // A vertical fader keeps its style: the framework's knobs may be faders too.
    for (auto* knob : editor.knobs)
        if (knob->getSliderStyle() != juce::Slider::LinearVertical)
            knob->setSliderStyle (style);

    settings->setProperty ("knob_mode", find (knobModes, choice).word);
}

void Menu::setKnobSensitivity (MenuChoice choice)
{
    knobSensitivity = choice;
    const auto& w = find (sensitivities, choice);

    for (auto* knob : editor.knobs)
        knob->setDragSensitivity ((int) w.amount);

    settings->setProperty ("knob_sensitivity", w.word);
}

void Menu::setUiSize (MenuChoice choice)
{
    uiSize = choice;
    auto applied = sizes[0];

    for (const auto& w : sizes)
        if (w.choice <= choice && fitsTheDisplay (w.choice))
            applied = w;

    editor.setUiScale (applied.amount);
    settings->setProperty ("gui_size", find (sizes, choice).word);
}

bool Menu::fitsTheDisplay (MenuChoice size) const
{
    const auto area = displayArea();
    const auto editorSize = editor.sizeAtUiScale (find (sizes, size).amount);
    return area.isEmpty() || (editorSize.getWidth() <= area.getWidth() && editorSize.getHeight() <= area.getHeight());
}

juce::Rectangle<int> Menu::editorDisplayArea() const
{
    const auto& desktop = juce::Desktop::getInstance();
    const auto& displays = desktop.getDisplays();
    const auto* display =
        editor.isShowing() ? displays.getDisplayForRect (editor.getScreenBounds()) : displays.getPrimaryDisplay();

    // Displays count in the desktop's scaled pixels; the application scales the desktop itself.
    return display == nullptr ? juce::Rectangle<int>()
                              : (display->userArea.toFloat() * desktop.getGlobalScaleFactor()).toNearestInt();
}

/** The settings as stored; until a file exists under $XDG_CONFIG_HOME, the one in the default folder. */
juce::var Menu::readStoredSettings() const
{
    const juce::File file (settingsPath);
    const auto usual = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                           .getChildFile ("QueltAudio/settings.json");
    return readSettingsFile (file.exists() ? file : usual);
}

juce::var Menu::readSettingsFile (const juce::File& file)
{
    const auto text = readSmallRegularFile (file, maxSettingsBytes);
    auto settings = isUnsafeJson (text, maxSettingsDepth) ? juce::var() : juce::JSON::parse (text);
    return settings.isObject() ? settings : juce::var();
}

void Menu::loadSettings()
{
    const auto stored = readStoredSettings();

    setKnobMode (fromWord (knobModes, stored, "knob_mode", linear));
    setKnobSensitivity (fromWord (sensitivities, stored, "knob_sensitivity", normal));
    setUiSize (fromWord (sizes, stored, "gui_size", sizeM));
    known = settings->clone().get();
}

/** Writes what this editor changed over what the file holds now, so that editors open side by side
    keep each other's choices: a key this editor did not change keeps the file's word where it has a
    valid one. */
void Menu::saveSettings()
{
    const juce::File file (settingsPath);
    const auto folder = file.getParentDirectory();

    // Something else under the folder's name is the user's: it stays, and nothing is saved.
    if (! folder.isDirectory() && (folder.exists() || folder.isSymbolicLink() || ! folder.createDirectory()))
        return;

    const auto stored = readStoredSettings();
    const auto word = [&] (const char* key, const auto& words, MenuChoice current)
    {
        const auto changedHere = settings->getProperty (key) != known.getProperty (key, {});
        return juce::String (find (words, changedHere ? current : fromWord (words, stored, key, current)).word);
    };

    juce::DynamicObject merged;
    merged.setProperty ("knob_mode", word ("knob_mode", knobModes, knobMode));
    merged.setProperty ("knob_sensitivity", word ("knob_sensitivity", sensitivities, knobSensitivity));
    merged.setProperty ("gui_size", word ("gui_size", sizes, uiSize));

    juce::MemoryOutputStream json;
    merged.writeAsJSON (json, 0, false, 15);
    known = merged.clone().get();

    // The other windows' words are this one's too from now on: a later change here keeps them.
    for (const auto& property : merged.getProperties())
        settings->setProperty (property.name, property.value);

    // A link (people keep dotfiles elsewhere) is written through to a regular file only; a
    // write-protected file or a link to anything else stays as it is.
    QLT::replaceFile (file, json.toString());
}

void Menu::savePreset()
{
    // Given a folder that does not exist, the dialog would offer its name as the file to write.
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto start =
        documents.isDirectory() ? documents : juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    fileChooser = std::make_unique<juce::FileChooser> ("Save Preset...", start, "*.h", true, false);
    fileChooser->launchAsync (
        juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
            | juce::FileBrowserComponent::warnAboutOverwriting,
        [safeEditor = juce::Component::SafePointer<BaseEditor> (&editor)] (const juce::FileChooser& chooser)
        {
            if (safeEditor != nullptr)
                safeEditor->menu.presetFileChosen (chooser.getResult());
        });
}

void Menu::presetFileChosen (const juce::File& file) const
{
    // A cancelled dialog gives no file.
    if (file != juce::File())
        writePresetListing (file);
}

void Menu::writePresetListing (const juce::File& file) const
{
    juce::String text = "Preset for " JucePlugin_Name "\r\n\r\n";

    for (auto* knob : editor.knobs)
        text << knob->getComponentID() << ": " << juce::String (knob->getValue()) << "\r\n";

    for (auto* toggle : editor.toggles)
    {
        const auto on = toggle->getToggleState() ? 1 : 0;
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (
            editor.baseProcessor.valueTreeState.getParameter (toggle->getComponentID()));
        const auto choiceText = choice != nullptr && on < choice->choices.size() ? choice->choices[on] : juce::String();
        text << toggle->getComponentID() << ": " << on << " " << choiceText << "\r\n";
    }

    if (const auto result = QLT::replaceFile (file, text); result.failed())
        showWarning ("Save Preset...",
                     "Could not save " + file.getFullPathName() + ": " + result.getErrorMessage() + ".", &editor);
}

juce::String Menu::informationReport (BaseProcessor& processor)
{
    return juce::String ("Plugin: " JucePlugin_Name) + "\nVersion: " JucePlugin_VersionString " BUILD "
           + juce::String (QLT_BUILD_NUMBER)
           + "\nFormat: " + juce::AudioProcessor::getWrapperTypeDescription (processor.wrapperType)
           + "\n\nOS: " + juce::SystemStats::getOperatingSystemName() + " (" + juce::SystemStats::getCpuModel() + " "
           + juce::SystemStats::getCpuVendor() + ")" + "\n\nHost: " + juce::PluginHostType().getHostDescription()
           + "\n\nChannel Config: " + juce::String (processor.lastNumInputChannels.load()) + "-"
           + juce::String (processor.lastNumOutputChannels.load())
           + "\nBlocksize: " + juce::String (processor.lastBlockSize.load()) + " Samples"
           + "\nSamplerate: " + juce::String ((int) processor.lastSampleRate.load()) + " Hz";
}

/** The manual that travels with the binary: beside it (an LV2 bundle, the application's folder), in a
    VST3 bundle's Contents/Resources, or in the documentation folder of an installed application. */
juce::File Menu::bundledManual() const
{
    const auto& name = editor.assets.manualFileName;
    const auto above = moduleFile.getParentDirectory().getParentDirectory();

    for (const auto& candidate :
         { moduleFile.getSiblingFile (name), above.getChildFile ("Resources").getChildFile (name),
           above.getChildFile (editor.assets.manualFolder).getChildFile (name) })
        if (candidate.existsAsFile())
            return candidate;

    return {};
}

void Menu::openDocument (const juce::File& file)
{
#if JUCE_LINUX || JUCE_BSD
    // JUCE hands the path to /bin/sh there, where a folder's name could run commands: xdg-open gets
    // it as one argument instead, through no shell.
    if (opener != nullptr)
        opener->isRunning();

    opener = std::make_unique<juce::ChildProcess>();
    opener->start (juce::StringArray { "xdg-open", file.getFullPathName() }, 0);
#else
    file.startAsProcess();
#endif
}

juce::File Menu::localManual() const
{
    return applicationsFolder.getChildFile ("Quelt Audio")
        .getChildFile ("Manuals")
        .getChildFile (editor.assets.manualFileName);
}

juce::URL Menu::manualAddress() const
{
    // The manual as the project publishes it.
    return juce::URL (JucePlugin_ManufacturerWebsite "/raw/main/docs/" + editor.assets.manualFileName);
}

juce::URL Menu::updatePage()
{
    return juce::URL (JucePlugin_ManufacturerWebsite "/releases");
}

//==============================================================================
PresetManager::PresetManager (BaseProcessor& p)
    : processor (p)
{
    presetBox.setTextWhenNothingSelected ("No preset Selected");

    for (int i = 0; i < processor.getNumPrograms(); ++i)
        presetBox.addItem (processor.getProgramName (i), processor.presets[(size_t) i].index + 1);

    presetBox.onChange = [this]
    {
        const auto id = presetBox.getSelectedId();

        if (id == 0)
            return;

        auto position = presetBox.indexOfItemId (id);

        if (presetBox.getText() != presetBox.getItemText (position))
            position = -1;

        // A pick here is the user's own; the processor's guards are meant for hosts.
        processor.ignoreNextProgramChange = false;
        processor.stateRestored = false;
        processor.setCurrentProgram (position);
        pickedProgram = processor.getCurrentProgram();
    };

    forEachParameter ([this] (juce::RangedAudioParameter& parameter) { parameter.addListener (this); });
    addAndMakeVisible (presetBox);
    handleAsyncUpdate();
}

PresetManager::~PresetManager()
{
    forEachParameter ([this] (juce::RangedAudioParameter& parameter) { parameter.removeListener (this); });
    cancelPendingUpdate();
}

void PresetManager::forEachParameter (const std::function<void (juce::RangedAudioParameter&)>& function)
{
    for (int i = 0; i < processor.numParameters; ++i)
        if (auto* parameter = processor.valueTreeState.getParameter (processor.parameterIds[(size_t) i]))
            function (*parameter);
}

bool PresetManager::matchesPickedProgram()
{
    const auto& preset = processor.presets[(size_t) pickedProgram];

    for (int i = 0; i < preset.numValues; ++i)
        if (auto* parameter = processor.valueTreeState.getParameter (processor.parameterIds[(size_t) i]))
            if (parameter->convertFrom0to1 (preset.values[(size_t) i])
                != parameter->convertFrom0to1 (parameter->getValue()))
                return false;

    return true;
}

// Parameters change on any thread; the box follows on the message thread.
void PresetManager::parameterValueChanged (int, float)
{
    triggerAsyncUpdate();
}

void PresetManager::handleAsyncUpdate()
{
    // A program the host chose (or a preset's, or this box's) is shown as the one picked.
    if (const auto applied = processor.numProgramsApplied.load(); applied != programsSeen)
    {
        programsSeen = applied;
        pickedProgram = processor.getCurrentProgram();
    }

    if (pickedProgram < 0)
        return;

    const auto id = processor.presets[(size_t) pickedProgram].index + 1;

    if (matchesPickedProgram())
        presetBox.setSelectedId (id, juce::dontSendNotification);
    else
        presetBox.setText (presetBox.getItemText (presetBox.indexOfItemId (id)) + " *", juce::dontSendNotification);
}

void PresetManager::resized()
{
    presetBox.setBounds (getLocalBounds());
}

//==============================================================================
BaseEditor::BaseEditor (BaseProcessor& p, const EditorAssets& editorAssets)
    : juce::AudioProcessorEditor (p),
      baseProcessor (p),
      assets (editorAssets),
      about (assets.about, assets.typeface)
{
    setOpaque (true);
    look->setTypeface (assets.typeface);
    setLookAndFeel (look);
    juce::LookAndFeel::setDefaultLookAndFeel (look);

    addAndMakeVisible (background);
    background.addMouseListener (this, false);
    background.setImage (assets.panel);

    addAndMakeVisible (bannerButton);
    bannerButton.setImage (assets.banner, 2);
    bannerButton.onClick = [] { juce::URL (JucePlugin_ManufacturerWebsite).launchInDefaultBrowser(); };

    addAndMakeVisible (settingsButton);
    settingsButton.setImage (assets.settings, 2);
    settingsButton.onClick = [this] { menu.show(); };

    // Hosts do not reliably list a plug-in's programs, so the editor offers them too.
    addAndMakeVisible (presetManager);

    addAndMakeVisible (aboutButton);
    aboutButton.onClick = [this] { about.toFront (true); };

    // Present from the start, hidden behind the opaque panel until asked for.
    addAndMakeVisible (about);
    about.toBack();
}

BaseEditor::~BaseEditor()
{
    setLookAndFeel (nullptr);

    if (look.getReferenceCount() == 1)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

void BaseEditor::addKnob (std::unique_ptr<Knob> knob, int parameterIndex)
{
    addAndMakeVisible (*knob);
    knob->setComponentID (baseProcessor.parameterIds[(size_t) parameterIndex]);
    sliderAttachments.add (new juce::AudioProcessorValueTreeState::SliderAttachment (baseProcessor.valueTreeState,
                                                                                     knob->getComponentID(), *knob));
    knobs.add (knob.release());
}

void BaseEditor::addToggle (std::unique_ptr<Toggle> toggle, int parameterIndex)
{
    addAndMakeVisible (*toggle);
    toggle->setComponentID (baseProcessor.parameterIds[(size_t) parameterIndex]);
    buttonAttachments.add (new juce::AudioProcessorValueTreeState::ButtonAttachment (
        baseProcessor.valueTreeState, toggle->getComponentID(), *toggle));
    toggles.add (toggle.release());
}

void BaseEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void BaseEditor::setFixedSize (int width, int height)
{
    fixedWidth = width;
    fixedHeight = height;
    setSize (width, height);
}

void BaseEditor::setUiScale (float scale)
{
    const auto ownWindow = baseProcessor.wrapperType == juce::AudioProcessor::wrapperType_Standalone
                           || baseProcessor.wrapperType == juce::AudioProcessor::wrapperType_Undefined;

    if (ownWindow)
    {
        juce::Desktop::getInstance().setGlobalScaleFactor (scale);
        return;
    }

    uiScale = scale;
    juce::AudioProcessorEditor::setScaleFactor (hostScale * uiScale);

    // A transform alone tells no wrapper: a resize does (resized() gives the fixed size back).
    setSize (getWidth(), getHeight() + 1);
}

juce::Rectangle<int> BaseEditor::sizeAtUiScale (float scale) const
{
    const auto factor = scale * hostScale;
    return { juce::roundToInt ((float) fixedWidth * factor), juce::roundToInt ((float) fixedHeight * factor) };
}

void BaseEditor::setScaleFactor (float newHostScale)
{
    hostScale = newHostScale;
    juce::AudioProcessorEditor::setScaleFactor (hostScale * uiScale);
}

bool BaseEditor::keepFixedSize()
{
    if (getWidth() == fixedWidth && getHeight() == fixedHeight)
        return true;

    setSize (fixedWidth, fixedHeight);
    return false;
}

void BaseEditor::mouseUp (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        menu.show();
}

int BaseEditor::getControlParameterIndex (juce::Component& component)
{
    const auto id = component.getComponentID();

    if (auto* parameter = id.isEmpty() ? nullptr : baseProcessor.valueTreeState.getParameter (id))
        return parameter->getParameterIndex();

    return -1;
}
} // namespace QLT
