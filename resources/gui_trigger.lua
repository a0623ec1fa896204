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

  -- The segments and levels; the velocity depth and the options next to them.
  local env, columnsTop = envelopeGroup("Env 1", "Env 1 ")
  local optionsX = 5 * kEnvelopeColumnW + 2
  smallKnobAndTextField(env, "Env 1 Velocity Depth", "Velocity",
                        4 * kEnvelopeColumnW + (kEnvelopeColumnW - 44) / 2, kLabelBelow, 44)
  labelledParamButton(env, "Env 1 Reset To Zero", "RTZ", optionsX, columnsTop - 16, 60)
  labelledDropDown(env, "Env 1 Multiplier", "Mult", optionsX, columnsTop - 16 - kKnobRowH + 30,
                   60)
  local after = placeGroupsInRow({env}, x, top)

  -- The envelope over the other groups.
  local displayH = 80
  local displayW = ww - windowEdgePad - pad - after
  local d = addDisplay("envelopeDisplay", setEnvelopeDisplayColours, 0, after,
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
  placeGroupsInRow({trigger, overrides, cv}, after, bottom - 4, 8)
  return d
end
