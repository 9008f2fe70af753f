-- Reopens the session in $SESSION_DIR, lets it run, prints the plug-in's first four parameters as
-- Ardour holds them ("parameter N VALUE") and saves the session again as the snapshot "reopened".
AudioEngine:set_backend ("JACK", "", "")
assert (AudioEngine:start (false) == 0, "no audio engine")

local session = assert (load_session (os.getenv ("SESSION_DIR"), "session"))
ARDOUR.LuaAPI.usleep (1000000)

local insert = session:get_remote_nth_route (0):nth_plugin (0):to_insert ()
if os.getenv ("PLUGIN_TYPE") == "VST3" then
    for i = 0, 3 do
        print ("parameter", i, ARDOUR.LuaAPI.get_plugin_insert_param (insert, i, false))
    end
end

session:save_state ("reopened", false, false, false, false, false)
close_session ()
