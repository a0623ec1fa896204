-- Soundplane: the voice it follows, the weights of each output, and the calibration.

getWindowSize = getWindowSize or function() return 570, 380 end

createUI = createUI or function()
  local x, top = openEditorWithOSC()
  local ww = getWindowSize()

  -- A row of tiny knobs per output, the weights' names over the columns.
  local matrix = newGroup("Output Matrix")
  local columns = {"Offset", "Note", "Gate", "X", "Y", "Z", "Smoothing"}
  local titles = {"Offset", "Note", "Gate", "X", "Y", "Z", "Smooth"}
  local rowH = kTinyKnobSize + kTextFieldH + 4
  local colW = 42
  for i = 1, 6 do
    local y = (6 - i) * rowH
    addLabel(matrix, "Out " .. i, 0, y + rowH - 6, "left")
    for c, name in ipairs(columns) do
      tinyKnobAndTextField(matrix, "Output " .. i .. " " .. name, nil, 44 + (c - 1) * colW, y,
                           colW - 4)
    end
  end
  for c, title in ipairs(titles) do
    addLabel(matrix, title, 44 + (c - 1) * colW + (colW - 4) / 2, 6 * rowH + 16)
  end
  local after = placeGroupsInRow({matrix}, x, top)

  local voice = newGroup("Voice")
  smallKnobAndTextField(voice, "Voice ID", "Voice ID", 0, kLabelBelow, 50)
  labelledParamButton(voice, "Gate Z", "Gate Z", 58, kLabelBelow + 18, 60)
  local _, voiceBottom = placeGroupsInRow({voice}, after, top)

  local rightW = ww - windowEdgePad - after
  local y = voiceBottom - 26
  add(button("VCLoad", "Load", after, y, 60, 18))
  add(button("Transfer", "Transfer", after + 64, y, 70, 18))
  add(propertyTriggerButton(64090, "Kavlan", "Create a calibration suitable for the Kavlan", after,
                            y - 22, 60, 18))
  add(propertyTriggerButton(64091, "Surnel", "Create a calibration suitable for the Pellow/Durnet",
                            after + 64, y - 22, 70, 18))
  addDisplay("calibrationDisplay", setCalibrationDisplayColours, after, 34, rightW,
             y - 22 - 8 - 34)
  calibrationFileName(x, windowEdgePad + 4, 420)
end
