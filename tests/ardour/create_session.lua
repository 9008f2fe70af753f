-- Creates a session with one stereo track holding the plug-in ($PLUGIN_ID, $PLUGIN_TYPE "VST3" or
-- "LV2") set to the factory preset "Telephone" (unless $NO_PRESET is set), then, where $SET_Z is set, the load "600 Ohm"
-- (parameter 3); saves it in $SESSION_DIR and prints the plug-in's parameters as Ardour holds them.
AudioEngine:set_backend ("JACK", "", "")
assert (AudioEngine:start (false) == 0, "no audio engine")

local session = assert (create_session (os.getenv ("SESSION_DIR"), "session", 48000))
local tracks = session:new_audio_track (2, 2, nil, 1, "Track", ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, true)
local type = os.getenv ("PLUGIN_TYPE") == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
local processor = ARDOUR.LuaAPI.new_plugin (session, os.getenv ("PLUGIN_ID"), type, "")
assert (not processor:isnil (), "the plug-in was not found")
tracks:front ():add_processor_by_index (processor, 0, nil, true)

if not os.getenv ("NO_PRESET") then
    local plugin = processor:to_insert ():plugin (0)
    assert (plugin:load_preset (plugin:preset_by_label ("Telephone")), "no preset \"Telephone\"")
    ARDOUR.LuaAPI.usleep (300000)
end

if os.getenv ("SET_Z") then
    ARDOUR.LuaAPI.set_processor_param (processor, 3, 1.0)
    ARDOUR.LuaAPI.usleep (300000)
end

session:save_state ("", false, false, false, false, false)
close_session ()
