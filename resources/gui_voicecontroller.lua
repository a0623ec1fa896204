-- Voice Controller: on the left the note modes, portamento, voltages, overrides, tuning and
-- trigger with the calibration's buttons; on the right the envelopes and the calibration as
-- drawn, and one page at a time of: the simple envelope controls, each envelope in full, the
-- output matrix, and the hardware settings.

getWindowSize = getWindowSize or function() return 925, 385 end

createUI = createUI or function()
  local x, top = openEditorWithOSC()
  local ww = getWindowSize()

  -- ---- always on show ----
  -- The left-hand groups as narrow as their labels allow: the pages on the right need the room.
  local modes = newGroup("Modes")
  local dropY = kLabelBelow + kKnobAbove - kTextFieldH
  labelledDropDown(modes, "Note Priority", "Priority", 0, dropY, 68)
  labelledDropDown(modes, "Retrigger Mode", "Retrigger", 74, dropY, 68)
  labelledDropDown(modes, "Poly Mode", "Poly Mode", 148, dropY, 68)
  smallKnobAndTextField(modes, "Polyphony/Voice", "Voices", 222, kLabelBelow, 44)
  local portamento = newGroup("Portamento")
  labelledDropDown(portamento, "Portamento Mode", "Mode", 0, dropY, 76)
  smallKnobAndTextField(portamento, "Portamento Time", "Time", 82, kLabelBelow, 44)
  smallKnobAndTextField(portamento, "Portamento Shape", "Shape", 132, kLabelBelow, 44)
  local voltages = newGroup("Voltages")
  -- Each column as wide as its labels need.
  knobGrid(voltages, {{"Gate Closed Voltage", "Gate Off"}, {"Gate Open Voltage", "Gate On"},
                      {"Trigger Off Voltage", "Trig Off"}, {"Trigger On Voltage", "Trig On"},
                      {"Velocity Min Voltage", "Vel Min"}, {"Velocity Max Voltage", "Vel Max"}},
           6, 0, kLabelBelow, {52, 57, 52, 48, 50, 50}, nil, nil, 44)
  local overrides = newGroup("Overrides")
  labelledParamButton(overrides, "Override Pitch", "Pitch", 0, kLabelBelow + kKnobAbove - 16, 48)
  labelledParamButton(overrides, "Override Gate", "Gate", 0, kLabelBelow + kKnobAbove - 38, 48)
  smallKnobAndTextField(overrides, "Pitch", "Pitch", 54, kLabelBelow, 44)
  smallKnobAndTextField(overrides, "Gate", "Gate", 104, kLabelBelow, 44)
  local detune = newGroup("Detune")
  knobGrid(detune, {{"Pitch Wheel Range", "Bend"}, {"Transpose", "Transpose"},
                    {"Detune", "Detune"}, {"Random Tuning", "Random"},
                    {"Pitch LFO Depth", "Depth"}, {"Pitch LFO Speed", "Speed"}}, 6, 0,
           kLabelBelow, {48, 56, 58, 48, 48, 46}, nil, nil, 44)
  local trigger = newGroup("Trigger")
  smallKnobAndTextField(trigger, "Trigger Length", "Length", 0, kLabelBelow, 44)
  local _, rowA = placeGroupsInRow({modes, portamento}, x, top)
  local _, rowB = placeGroupsInRow({voltages, overrides}, x, rowA - 4)
  local _, rowC = placeGroupsInRow({detune, trigger}, x, rowB - 4)

  local y = rowC - 26
  local bx = x
  add(button("VCLoad", "Load", bx, y, 60, 20))
  add(button("VCSave", "Save", bx + 64, y, 60, 20))
  add(propertyTriggerButton(64092, "Calibrate V/oct", "Start calibration routine", bx + 128, y, 110,
                            20))
  add(propertyTriggerButton(64093, "Calibrate Hz/V", "Start calibration routine", bx + 242, y, 110,
                            20))
  add(propertyTriggerButton(64094, "Don't Panic", "All gates/envs off", bx + 356, y, 100, 20))

  -- ---- the right-hand side ----
  local right = x + math.max(modes:width() + portamento:width(),
                             voltages:width() + overrides:width()) + 2 * pad
  local rightW = ww - windowEdgePad - right
  local buttonsY = top - 18
  local displayH = 44
  local displayY = buttonsY - 4 - displayH
  local displayW = (rightW - 12) / 4
  for e = 0, 2 do
    addDisplay("envelopeDisplay", setEnvelopeDisplayColours, e, right + e * (displayW + 4),
               displayY, displayW, displayH)
  end
  addDisplay("calibrationDisplay", setCalibrationDisplayColours, right + 3 * (displayW + 4),
             displayY, displayW, displayH)
  local pageTop = displayY - 4

  -- Simple: attack, decay, sustain and release of each envelope, and their options.
  local simple = newGroup("Simple Env Controls")
  local misc = newGroup("Env Misc")
  for e = 1, 3 do
    local p = "Env " .. e .. " "
    local rowY = kLabelBelow + (3 - e) * kKnobRowH
    knobGrid(simple, {{p .. "Time A2", p .. "A"}, {p .. "Time A3", p .. "D"},
                      {p .. "Sustain", p .. "S"}, {p .. "Time R1", p .. "R"}}, 4, 0, rowY, 51,
             nil, nil, 44)
    smallKnobAndTextField(misc, p .. "Velocity Depth", "Velocity", 0, rowY, 44)
    labelledDropDown(misc, p .. "Multiplier", "Mult", 50, rowY + kKnobAbove - kTextFieldH, 52)
    labelledParamButton(misc, p .. "Reset To Zero", "RTZ", 108, rowY + 10, 44)
  end
  placeGroupsInRow({simple, misc}, right, pageTop, 4)

  -- Each envelope in full.
  local envelopes = {}
  for e = 1, 3 do
    envelopes[e] = envelopeGroup("Env " .. e, "Env " .. e .. " ", true)
    placeGroupsInRow({envelopes[e]}, right, pageTop)
  end

  -- The outputs: a row of tiny knobs per output under the sources' names.
  local matrix = newGroup("Output Matrix", true)
  local sources = {"Offset", "Pitch", "Gate", "Env1", "Env2", "Env3", "Trigger", "Velocity",
                   "Smoothing"}
  local titles = {"Offset", "Pitch", "Gate", "Env1", "Env2", "Env3", "Trig", "Vel", "Smth"}
  local rowH = kTinyKnobSize + kTextFieldH + 2
  -- Fields as wide as the widest value, "-1.000", and apart, so that neighbouring values do not
  -- read as one; the rows' numbers in a narrow column on the left.
  local fieldW = 38
  local colW = fieldW + 2
  local firstX = 16
  for n = 1, 6 do
    local rowY = (6 - n) * rowH
    addLabel(matrix, tostring(n), 0, rowY + rowH - 6, "left")
    for c, source in ipairs(sources) do
      tinyKnobAndTextField(matrix, "Output " .. n .. " " .. source, nil, firstX + (c - 1) * colW,
                           rowY, fieldW)
    end
  end
  for c, title in ipairs(titles) do
    addLabel(matrix, title, firstX + (c - 1) * colW + fieldW / 2, 6 * rowH + 14)
  end
  placeGroupsInRow({matrix}, right, pageTop)

  -- The hardware the outputs go to.
  local surnel = newGroup("Surnel Target", true)
  labelledDropDown(surnel, "Target Hardware", "Hardware", 0, kLabelBelow, 70)
  labelledDropDown(surnel, "Target Channel", "Channel", 76, kLabelBelow, 70)
  local kavlan = newGroup("Kavlan Settings", true)
  for b = 3, 5 do
    labelledParamButton(kavlan, "Bipolar " .. b, "Bipolar " .. b, (b - 3) * 72, 0, 68)
  end
  local calibration = newGroup("Calibration", true)
  calibration:add(propertyTriggerButton(64091, "Create Surnel Calibration",
                                        "Create a calibration suitable for the Pellow/Durnet", 0,
                                        24, 200, 20))
  calibration:add(propertyTriggerButton(64090, "Create Kavlan Calibration",
                                        "Create a calibration suitable for the Kavlan", 0, 0, 200,
                                        20))
  local interface = newGroup("Interface", true)
  labelledDropDown(interface, "Interface Category", "Category", 0, kLabelBelow, 70)
  local hardware = newGroup("Hardware", true)
  labelledDropDown(hardware, "Hardware Mode", "Mode", 0, kLabelBelow, 70)
  local hwBottom = placeGroupsInColumn({surnel, kavlan, calibration}, right, pageTop, 4)
  placeGroupsInColumn({hardware, interface}, right + 240, pageTop, 4)

  pageSelectButtons({
    {"Simple", "Show Simple Envelope Controls", {simple, misc}},
    {"Env 1", "Show Envelope 1 Controls", {envelopes[1]}},
    {"Env 2", "Show Envelope 2 Controls", {envelopes[2]}},
    {"Env 3", "Show Envelope 3 Controls", {envelopes[3]}},
    {"Outputs", "Show Output Matrix", {matrix}},
    {"H/W", "Show Quorvel Hardware Controls", {surnel, kavlan, calibration, interface, hardware}},
  }, right, buttonsY, 58, 16)
  return hwBottom
end
