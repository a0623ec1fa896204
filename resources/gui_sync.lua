-- Sync: the clock's set-up, the clock and run signals, the target hardware and the interface.

getWindowSize = getWindowSize or function() return 673, 217 end

createUI = createUI or function()
  createUICommon()
  setBannerContent("nameOnly", 20, 200)
  createOSCGroup()
  local top = contentTop()
  local x = pad + windowEdgePad
  local rowTop = kLabelBelow + kKnobAbove

  -- Knobs on the left, the choices and switches on the right.
  local setup = newGroup("Setup")
  knobGrid(setup, {{"PPQN", "PPQN"}, {"Multiplier", "Multiplier"}, {"Swing", "Swing"},
                   {"Offset", "Offset"}}, 2, 0, kLabelBelow, 56)
  local y = kLabelBelow + kKnobRowH + kKnobAbove - kTextFieldH
  leftLabelledDropDown(setup, "DINsync Type", "DINsync", 116, y, 58, 56)
  leftLabelledDropDown(setup, "Divisor", "Divisor", 116, y - 18, 58, 56)
  leftLabelledDropDown(setup, "Swing Type", "Swing", 116, y - 36, 58, 56)
  labelledParamButton(setup, "1st Delay", "1st Delay", 120, y - 62, 110)
  labelledParamButton(setup, "Skip First Clock", "Skip 1st Clock", 120, y - 82, 110)

  local clock = newGroup("Clock Signal")
  knobGrid(clock, {{"Clock Output", "Output"}, {"Clock Low", "Low"}, {"Clock High", "High"}}, 3,
           0, kLabelBelow, 54, nil, nil, 50)
  smallKnobAndTextField(clock, "Trigger Length", "Trig Len", 164, kLabelBelow, 44)
  labelledParamButton(clock, "Mute Clocks", "Mute Clocks", 214, rowTop - 16, 84)
  labelledParamButton(clock, "Enable FSK", "Enable FSK", 214, rowTop - 38, 84)

  local run = newGroup("Run Signal")
  knobGrid(run, {{"Run Output", "Output"}, {"Run Low", "Low"}, {"Run High", "High"}}, 3, 0,
           kLabelBelow, 54, nil, nil, 50)
  smallKnobAndTextField(run, "Run Trigger Length", "Trig Len", 164, kLabelBelow, 44)
  smallKnobAndTextField(run, "Run Beats", "Beats", 212, kLabelBelow, 44)
  leftLabelledDropDown(run, "Run Signal Type", "Type", 260, rowTop - kTextFieldH, 42, 66)
  leftLabelledDropDown(run, "Run Beat Divisor", "Divisor", 260, rowTop - kTextFieldH - 20, 42, 66)

  local hardware = newGroup("Hardware")
  labelledDropDown(hardware, "QV Hardware Mode", "Mode", 0, kLabelBelow, 66)
  local interface = newGroup("Interface")
  labelledDropDown(interface, "Interface Category", "Category", 0, kLabelBelow, 66)

  local _, setupBottom = placeGroupsInRow({setup}, x, top)
  local right = x + setup:width() + pad
  local _, clockBottom = placeGroupsInRow({clock}, right, top)
  placeGroupsInColumn({hardware, interface}, right + clock:width() + pad, top, 4)
  placeGroupsInRow({run}, right, clockBottom - 4)
  add(propertyButton(64140, "Logic", "In Logic Mode?", "indicator", x, setupBottom - 22, 60, 16))
end
