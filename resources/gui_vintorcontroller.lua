-- Vintor Controller: the input through, the inputs' gates, the outputs, gate groups and MIDI out;
-- the trigger lengths and accents on a second page.

-- The test signal's group takes room in the row of the inputs' gates: the window is wider then,
-- so that their fields still take "Gates 5/8".
getWindowSize = getWindowSize or function()
  if showTestSignals then return 790, 335 end
  return 727, 335
end

createUI = createUI or function()
  local x, top = openEditorWithOSC()

  local inputs = newGroup("Inputs")
  labelledDropDown(inputs, "Input Thru", "Thru", 0, kLabelBelow, 60)
  local interface = newGroup("Interface")
  labelledDropDown(interface, "Interface Category", "Category", 0, kLabelBelow, 60)
  local leftBottom = placeGroupsInColumn({inputs, interface}, x, top, 4)
  -- The fields take "Gates 5/8".
  local toGates = controllerInputToGates(60, 57)
  local rowX = x + inputs:width() + pad
  local _, rowBottom = placeGroupsInRow(present(toGates, testSignalGroup()), rowX, top)
  -- The six bytes sent last under the inputs' gates: the wide fields leave no room beside them.
  local displayH = 22
  local displayY = rowBottom - 4 - displayH
  addDisplay("infoDisplay", nil, rowX, displayY, 180, displayH, 6)
  local pageTop = math.min(displayY, leftBottom) - 4

  -- The main page.
  local outputs = newGroup("Outputs")
  local knobs = {}
  for i = 1, 6 do knobs[i] = {"Output " .. i, "Out " .. i} end
  knobGrid(outputs, knobs, 3, 0, kLabelBelow, 46)
  local gates = controllerGates(6, 3)
  local midiOut = controllerMidiOut()
  placeGroupsInRow({outputs, gates, midiOut}, x, pageTop, 8)

  -- The trigger page in its place.
  local triggers, accents = controllerTriggerPages(6, 2)
  placeGroupsInRow({triggers, accents}, x, pageTop)

  local ww = getWindowSize()
  controllerButtons(ww - windowEdgePad - 96, top - 24, {outputs, gates, midiOut},
                    {triggers, accents})
end
