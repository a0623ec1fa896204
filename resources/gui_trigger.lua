-- Trigger: the envelope's segments, levels and options; the note, trigger, voltage, override and
-- CV trigger settings; the envelope's display.

getWindowSize = getWindowSize or function() return 714, 315 end

createUI = createUI or function()
  createUICommon()
  setBannerContent("nameOnly", 20, 200)
  createOSCGroup()
  local x = pad + windowEdgePad
  local top = contentTop()
  local ww = getWindowSize()

  -- Per segment a column: time, shape and the exponential switch; the levels below.
  local env = newGroup("Env 1")
  local segments = {"A1", "A2", "A3", "R1", "R2"}
  local rowH = kKnobRowH
  local levels = {
    {"Env 1 Level A1", "Level A1"}, {"Env 1 Level A2", "Level A2"}, {"Env 1 Sustain", "Sustain"},
    {"Env 1 Level R1", "Level R1"}, {"Env 1 Velocity Depth", "Velocity"},
  }
  knobGrid(env, levels, 5, 0, kLabelBelow, 52)
  local typeY = kLabelBelow + rowH - 4
  for i, s in ipairs(segments) do
    local cx = (i - 1) * 52
    labelledParamButton(env, "Env 1 Type " .. s, "Exp", cx + 4, typeY, 44, 14)
    smallKnobAndTextField(env, "Env 1 Shape " .. s, "Shape", cx + 4, typeY + 18 + kLabelBelow, 44)
    smallKnobAndTextField(env, "Env 1 Time " .. s, "Time " .. s, cx + 4,
                          typeY + 18 + kLabelBelow + rowH, 44)
  end
  labelledParamButton(env, "Env 1 Reset To Zero", "RTZ", 266, typeY + 18 + kLabelBelow + rowH + 30,
                      60)
  labelledDropDown(env, "Env 1 Multiplier", "Mult", 266, typeY + 18 + kLabelBelow + rowH, 60)
  local after = placeGroupsInRow({env}, x, top)

  -- The envelope over the other groups.
  local displayH = 80
  local displayW = ww - windowEdgePad - pad - after
  local d = addDisplay(nil, "envelopeDisplay", setEnvelopeDisplayColours, 0, after,
                       top - displayH, displayW, displayH)

  local setup = newGroup("Setup")
  labelledDropDown(setup, "Output Mode", "Output Mode", 0, kLabelBelow + kKnobAbove - kTextFieldH,
                   72)
  smallKnobAndTextField(setup, "Trigger Note", "Note", 80, kLabelBelow, 44)
  smallKnobAndTextField(setup, "Smoothing", "Smooth", 130, kLabelBelow, 44)
  local voltages = newGroup("Voltages")
  knobGrid(voltages, {{"Min Voltage", "Min"}, {"Max Voltage", "Max"}}, 2, 0, kLabelBelow, 52)
  local trigger = newGroup("Trigger")
  smallKnobAndTextField(trigger, "Trigger Length", "Length", 0, kLabelBelow, 44)
  local overrides = newGroup("Overrides")
  labelledParamButton(overrides, "Override Gate", "Override", 0, kLabelBelow + 18, 58)
  smallKnobAndTextField(overrides, "Gate", "Gate", 62, kLabelBelow, 44)
  local cv = newGroup("CV Trigger")
  labelledParamButton(cv, "CV Trigger Enable", "Enable", 0, kLabelBelow + 18, 50)
  smallKnobAndTextField(cv, "CV Trigger Threshold", "Threshold", 54, kLabelBelow, 50)

  local _, bottom = placeGroupsInRow({setup, voltages}, after, top - displayH - 4)
  placeGroupsInRow({trigger, overrides, cv}, after, bottom - 4)
  return d
end
