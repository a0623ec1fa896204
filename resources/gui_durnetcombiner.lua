-- Durnet Combiner: the target slot, the eight inputs with their filters, the interface and the
-- offsets, the SMUX proof and adaptive modes; a test signal when showTestSignals is set.

getWindowSize = getWindowSize or function() return 630, 200 end

createUI = createUI or function()
  createUICommon()
  setBannerContent("nameOnly", 20, 200)
  createOSCGroup()
  -- The test signal's group goes next to narrower offsets.
  local target, inputs, interface, offsets, misc =
      combinerGroups(8, 40, showTestSignals and 44 or 52)
  local x = pad + windowEdgePad
  local top = contentTop()
  local _, inputsBottom = placeGroupsInRow({inputs}, x, top)
  local offsetsEnd = placeGroupsInRow(present(offsets, misc), x, inputsBottom - 3, 4)
  -- Right of whichever row reaches further.
  local right = math.max(x + inputs:width(), offsetsEnd - 4) + pad
  local lowest = placeGroupsInColumn({target, interface}, right, top, 4)
  add(paramButton("SMUX Proof", "SMUX Proof", right, lowest - 22, 80, 16))
  add(paramButton("Adaptive Mode", "Adaptive", right + 88, lowest - 22, 80, 16))
end
