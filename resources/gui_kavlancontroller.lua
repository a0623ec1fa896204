-- Kavlan Controller: the CV inputs and their modes, the inputs' gates, the two MIDI/CV note
-- channels, the outputs, gate groups and MIDI out; the trigger lengths and accents on a second
-- page.

-- With the test signal's group the window is wider: the group takes the end of the inputs' row,
-- left of the Logic indicator.
getWindowSize = getWindowSize or function()
  if showTestSignals then return 769, 450 end
  return 723, 450
end

-- One note channel's group: its MIDI channel and range, gate and velocity outputs, priority and
-- retriggering.
kavlanNoteChannel = kavlanNoteChannel or function(n)
  local g = newGroup("MIDI/CV " .. n)
  local ch = "Ch " .. n .. " "
  local upper = kLabelBelow + kKnobRowH
  smallKnobAndTextField(g, ch .. "MIDI Channel", "MIDI Ch", 0, upper, 42)
  smallKnobAndTextField(g, ch .. "Range Min", "Min", 46, upper, 42, "%.0f")
  smallKnobAndTextField(g, ch .. "Range Max", "Max", 92, upper, 42, "%.0f")
  smallKnobAndTextField(g, ch .. "Gate Output", "Gate Out", 0, kLabelBelow, 66)
  smallKnobAndTextField(g, ch .. "Vel Output", "Vel Out", 70, kLabelBelow, 66)
  labelledDropDown(g, ch .. "Note Priority", "Priority", 136, upper + kKnobAbove - kTextFieldH,
                   58)
  labelledDropDown(g, ch .. "Retrigger Mode", "Retrigger", 136, upper + kKnobAbove - 46, 58)
  return g
end

createUI = createUI or function()
  local x, top = openEditorWithOSC()

  local inputs = newGroup("Inputs")
  labelledDropDown(inputs, "Input Thru", "Thru", 0, kLabelBelow, 44)
  for i = 1, 5 do
    labelledDropDown(inputs, "Input " .. i, "Input " .. i, i * 49, kLabelBelow, 44)
  end
  local modes = newGroup("Input Modes")
  for i = 1, 5 do
    labelledDropDown(modes, "Input Mode " .. i, "Mode " .. i, (i - 1) * 52, kLabelBelow, 48)
  end
  -- The test signal's group, when there is one, in the row of the inputs: its tiny knob beside
  -- its field keeps it as low as the drop-downs, and the row below keeps the width the inputs'
  -- gates need for "Gates 5/8".
  local signal = nil
  if showTestSignals then
    signal = newGroup("Misc")
    useKnobRenderer(kTinyKnobSize)
    signal:add(knob("Test Signal", 0, kLabelBelow + kTextFieldH - kTinyKnobSize, kTinyKnobSize))
    signal:add(textField("Test Signal", kTinyKnobSize + 4, kLabelBelow, 44, kTextFieldH, ""))
    addLabel(signal, "Test", kTinyKnobSize + 4 + 22, kLabelBelow - 3)
  end
  local _, rowBottom = placeGroupsInRow(present(inputs, modes, signal), x, top)

  -- The fields take "Gates 5/8".
  local toGates = controllerInputToGates(60, 57)
  local interface = newGroup("Interface")
  labelledDropDown(interface, "Interface Category", "Category", 0, kLabelBelow, 66)
  local row = {toGates, interface}
  local buttonsX, pageTop = placeGroupsInRow(row, x, rowBottom - 4)
  pageTop = pageTop - 4

  -- The main page.
  local ch1 = kavlanNoteChannel(1)
  local ch2 = kavlanNoteChannel(2)
  local midiOut = controllerMidiOut()
  local _, channelsBottom = placeGroupsInRow({ch1, ch2, midiOut}, x, pageTop, 4)
  local outputs = newGroup("Outputs")
  local knobs = {}
  for i = 1, 5 do knobs[i] = {"Output " .. i, "Out " .. i} end
  knobGrid(outputs, knobs, 5, 0, kLabelBelow, 46)
  local gates = controllerGates(5, 5)
  placeGroupsInRow({outputs, gates}, x, channelsBottom - 4)

  -- The trigger page in its place.
  local triggers, accents = controllerTriggerPages(5, 1)
  placeGroupsInRow({triggers, accents}, x, pageTop)

  controllerButtons(buttonsX, rowBottom - 4, {ch1, ch2, midiOut, outputs, gates},
                    {triggers, accents})
  -- The five bytes sent last, under the buttons and the interface's group: the buttons' column
  -- alone is too narrow for five.
  local ww = getWindowSize()
  local displayX = x + toGates:width() + pad
  local above = math.min(rowBottom - 44, rowBottom - 4 - kGroupTitleH - interface:height())
  addDisplay("infoDisplay", nil, displayX, above - 4 - 24, ww - windowEdgePad - displayX, 24, 5)

end
