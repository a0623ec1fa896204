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

  -- The outputs' fields take "Gates 6/8", the levels' "-1.000". The run signal's group sits
  -- under the clock's and is no wider than it with the hardware and interface beside both.
  local columns = {0, 62, 106, 152}
  local clock = newGroup("Clock Signal")
  smallKnobAndTextField(clock, "Clock Output", "Output", columns[1], kLabelBelow, 58)
  smallKnobAndTextField(clock, "Clock Low", "Low", columns[2], kLabelBelow, 40)
  smallKnobAndTextField(clock, "Clock High", "High", columns[3], kLabelBelow, 40)
  smallKnobAndTextField(clock, "Trigger Length", "Trig Len", columns[4], kLabelBelow, 42)
  labelledParamButton(clock, "Mute Clocks", "Mute Clocks", 200, rowTop - 16, 84)
  labelledParamButton(clock, "Enable FSK", "Enable FSK", 200, rowTop - 38, 84)

  local run = newGroup("Run Signal")
  smallKnobAndTextField(run, "Run Output", "Output", columns[1], kLabelBelow, 58)
  smallKnobAndTextField(run, "Run Low", "Low", columns[2], kLabelBelow, 40)
  smallKnobAndTextField(run, "Run High", "High", columns[3], kLabelBelow, 40)
  smallKnobAndTextField(run, "Run Trigger Length", "Trig Len", columns[4], kLabelBelow, 42)
  smallKnobAndTextField(run, "Run Beats", "Beats", 198, kLabelBelow, 42)
  labelledDropDown(run, "Run Signal Type", "Type", 244, rowTop - kTextFieldH, 58)
  labelledDropDown(run, "Run Beat Divisor", "Divisor", 244, kLabelBelow, 58)

  -- Wide enough that the title "Hardware" keeps clear of its frame's right line.
  local hardware = newGroup("Hardware")
  labelledDropDown(hardware, "QV Hardware Mode", "Mode", 0, kLabelBelow, 62)
  local interface = newGroup("Interface")
  labelledDropDown(interface, "Interface Category", "Category", 0, kLabelBelow, 62)

  local _, setupBottom = placeGroupsInRow({setup}, x, top)
  local right = x + setup:width() + pad
  local _, clockBottom = placeGroupsInRow({clock}, right, top)
  placeGroupsInRow({run}, right, clockBottom - 4)
  placeGroupsInColumn({hardware, interface},
                      right + math.max(clock:width(), run:width()) + pad - 4, top, 4)
  add(propertyButton(64140, "Logic", "In Logic Mode?", "indicator", x, setupBottom - 21, 60, 16))
end
